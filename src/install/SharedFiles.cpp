/*
 * Raises a shared file's usage count by one in the registry. The path is first turned into its
 * long form, which names the value; the old count is then read through the opened key, and the new
 * one is written back through that same key. Whatever type the old value had, the count goes back
 * as a number.
 */
#include "install/SharedFiles.h"

#include <cstdint>
#include <string>

#include "common/FileNames.h"
#include "common/RegistryOps.h"
#include "common/Setup.h"
#include "platform/base/RuntimeError.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Convert.h"

namespace install {

namespace reg = platform::registry;

void CountSharedFile(common::Setup& setup, std::string_view strPath, bool fShared, bool fExisted) {
  if (fShared) IncrementSharedCount(setup, strPath, fExisted);
}

void IncrementSharedCount(common::Setup& setup, std::string_view strPath, bool fExisted) {
  const std::string strValueName = common::GetLongPath(setup, strPath);
  reg::HKEY hKey = 0;
  if (!common::fRegCreateKey(setup, reg::HKEY_LOCAL_MACHINE, kSharedDllsKey, "", hKey)) return;

  std::int32_t lngCount = 0;
  // The fallback also covers a value that exists but can't be read as a count. With no readable
  // count, a file that existed ends at 2 and a new one at 1; a stored 3 becomes 4 either way.
  if (!fReadSharedCount(setup, hKey, strValueName, lngCount)) lngCount = fExisted ? 1 : 0;
  // The count is a signed 32-bit number, as it is written: one more than the largest is an overflow.
  if (lngCount == INT32_MAX) throw platform::RuntimeError(platform::errOverflow);

  if (common::fRegSetNumberValue(setup, hKey, strValueName, lngCount + 1)) {
    common::fRegCloseKey(setup, hKey);
  }
}

bool fReadSharedCount(common::Setup& setup, reg::HKEY hKey, std::string_view strValueName, std::int32_t& lngCount) {
  const std::string strName(strValueName);
  platform::BYTE buffer[4] = {};
  platform::DWORD dwType = reg::REG_NONE;
  platform::DWORD dwLength = sizeof buffer;
  if (setup.machine.Reg().RegQueryValueExA(hKey, strName.c_str(), nullptr, &dwType, buffer, &dwLength) !=
      platform::ERROR_SUCCESS) {
    return false;
  }
  // Registry numbers are little-endian.
  auto fromBuffer = [&] {
    // Bytes 02 01 00 00 give 258. Widening to unsigned before the shift keeps the top byte from
    // being shifted into a sign bit.
    const std::uint32_t v = static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
                            (static_cast<std::uint32_t>(buffer[2]) << 16) |
                            (static_cast<std::uint32_t>(buffer[3]) << 24);
    return static_cast<std::int32_t>(v);
  };
  switch (dwType) {
    case reg::REG_DWORD:
      lngCount = fromBuffer();
      return true;
    case reg::REG_BINARY:
      // The query has set dwLength to the stored size; without this test a shorter value would be
      // read padded with the buffer's zeros.
      if (dwLength != sizeof buffer) return false;
      lngCount = fromBuffer();
      return true;
    case reg::REG_SZ: {
      std::string strCount;
      if (!common::fRegQueryStringValue(setup, hKey, strValueName, strCount)) return false;
      // Text such as "3x" gives 3; text with no leading number gives 0 and still counts as read,
      // so fExisted is then ignored.
      lngCount = platform::runtime::CLng(platform::runtime::Val(strCount));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace install
