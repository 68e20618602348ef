// Shared-file counts under SharedDLLs: what an existing count reads as, what is written, and that the write is a
// logged registry change.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/FileNames.h"
#include "install/InstallRig.h"
#include "install/SharedFiles.h"
#include "platform/base/RuntimeError.h"

namespace install {
namespace {

namespace reg = platform::registry;
using install_test::InstallRig;
using platform::support::LogActionState;

// The long name contains blanks and parts over eight characters, so its short form differs from
// it. The same string serves as the path of the file and as the name of its value under
// SharedDLLs.
const std::string kFile = "C:\\Program Files\\Common Files\\Melodora Shared\\Melodora Engine.dll";

// Values written past the installer, as another program would have left them.
void RawValue(InstallRig& r, const std::string& name, platform::DWORD type, const std::string& bytes) {
  auto& registry = r.h.machine.Reg();
  reg::HKEY k = 0;
  ASSERT_EQ(registry.RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, kSharedDllsKey, &k), platform::ERROR_SUCCESS);
  // The size is taken from the string, so embedded NULs are stored and a text value gets a
  // terminator only when the caller put one into the bytes.
  ASSERT_EQ(registry.RegSetValueExA(k, name.c_str(), 0, type, reinterpret_cast<const platform::BYTE*>(bytes.data()),
                                    static_cast<platform::DWORD>(bytes.size())),
            platform::ERROR_SUCCESS);
  registry.RegCloseKey(k);
}

// Lays the number out lowest byte first, as a REG_DWORD is stored: Dword(3) gives the bytes 03 00
// 00 00. The braces build the string from four characters, so zero bytes do not end it early.
std::string Dword(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}

// The count as stored, when it is a REG_DWORD.
std::optional<std::uint32_t> StoredCount(InstallRig& r, const std::string& name) {
  auto& registry = r.h.machine.Reg();
  reg::HKEY k = 0;
  if (registry.RegOpenKeyA(reg::HKEY_LOCAL_MACHINE, kSharedDllsKey, &k) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The buffer is larger than a count needs, so an eight-byte value is still read and then turned
  // down by its size. A longer one fails the query; both end as nullopt.
  platform::BYTE data[8] = {};
  platform::DWORD type = 0, size = sizeof data;
  const auto rc = registry.RegQueryValueExA(k, name.c_str(), nullptr, &type, data, &size);
  registry.RegCloseKey(k);
  // One empty result stands for a missing value, another type and another length. Comparing with a
  // number therefore also proves that a text or binary count was replaced by a REG_DWORD.
  if (rc != platform::ERROR_SUCCESS || type != reg::REG_DWORD || size != 4) return std::nullopt;
  // A byte is promoted to a signed int before it is shifted, so the top byte is widened to
  // unsigned first; 0x80 or more shifted by 24 would not fit an int.
  return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

TEST(IncrementSharedCount, AddsOneToWhatTheCountReadsAs) {
  struct Case {
    const char* name;
    platform::DWORD type;  // REG_NONE: no value yet
    std::string stored;
    // Matters only when no count can be read: a file that was already there then stands for one
    // earlier user, giving 1 + 1 = 2 instead of 1. With a readable count it adds nothing: "7x"
    // with false gives 8, and 3 with true gives 4.
    bool fExisted;
    std::uint32_t expected;
  };
  // The strings with a zero byte are built with an explicit length, because a plain literal would
  // stop at the first NUL. "3\0" with length 2 stores the digit and its terminator.
  const Case cases[] = {
      {"new on the machine", reg::REG_NONE, "", false, 1},
      {"existed without a count", reg::REG_NONE, "", true, 2},
      {"number 3", reg::REG_DWORD, Dword(3), true, 4},
      {"four binary bytes", reg::REG_BINARY, Dword(3), true, 4},
      {"binary of another length restarts", reg::REG_BINARY, std::string("\x03\x00", 2), true, 2},
      {"short text", reg::REG_SZ, std::string("3\0", 2), true, 4},
      {"text with trailing characters", reg::REG_SZ, std::string("7x\0", 3), false, 8},
      // Four characters and their NUL do not fit the 4-byte first query.
      {"four-character text restarts, file new", reg::REG_SZ, std::string("1234\0", 5), false, 1},
      {"four-character text restarts, file existed", reg::REG_SZ, std::string("1234\0", 5), true, 2},
      {"another type restarts", reg::REG_EXPAND_SZ, std::string("5\0", 2), true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    // The file has to exist even though its contents do not matter: its long name is looked up on
    // disk, and without it the call raises errFileNotFound.
    r.h.WriteFile(kFile, "x");
    if (c.type != reg::REG_NONE) RawValue(r, kFile, c.type, c.stored);

    IncrementSharedCount(r.h.setup, kFile, c.fExisted);

    EXPECT_EQ(StoredCount(r, kFile), std::optional<std::uint32_t>(c.expected));
  }
}

TEST(CountSharedFile, CountsEachInstallationOfASharedFileUnderItsLongName) {
  InstallRig r;
  r.h.WriteFile(kFile, "x");
  const std::string strShort = common::GetShortPath(r.h.setup, kFile);

  // The third argument marks the file as shared and the fourth says it existed before. Without the
  // shared mark, the call leaves no value at all, not even a zero.
  CountSharedFile(r.h.setup, kFile, false, true);
  EXPECT_EQ(StoredCount(r, kFile), std::nullopt) << "a file not marked shared is not counted";

  // Installed by both file sections: counted twice, whatever form of its name it was given.
  CountSharedFile(r.h.setup, strShort, true, false);
  // The first counted call stored 1 under the long name. This one finds that count, so its
  // "existed" flag adds nothing extra and the result is 1 + 1 = 2.
  CountSharedFile(r.h.setup, kFile, true, true);
  EXPECT_EQ(StoredCount(r, kFile), std::optional<std::uint32_t>(2));
  EXPECT_EQ(StoredCount(r, strShort), std::nullopt);

  // Each write is a committed RegValue action for removal to undo.
  int intWrites = 0;
  // Three calls were made but two writes are expected, since the unshared file must leave no
  // action behind.
  for (const auto& a : r.Actions()) {
    EXPECT_NE(a.key, "RegKey") << "the well-known key itself is never logged";
    if (a.key == "RegValue") {
      ++intWrites;
      EXPECT_EQ(a.state, LogActionState::Committed);
      EXPECT_NE(a.data.find("SharedDLLs"), std::string::npos) << a.data;
      EXPECT_NE(a.data.find(kFile), std::string::npos) << a.data;
    }
  }
  EXPECT_EQ(intWrites, 2);
}

TEST(IncrementSharedCount, ErrorsReachTheCaller) {
  {
    SCOPED_TRACE("the file does not exist, so it has no long name");
    InstallRig r;
    try {
      IncrementSharedCount(r.h.setup, kFile, false);
      // Reached only when the call returns normally. Without it, a missing exception would let the
      // block pass unnoticed.
      ADD_FAILURE() << "no error raised";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.Number(), platform::errFileNotFound);
    }
  }
  {
    SCOPED_TRACE("a count at the largest number");
    InstallRig r;
    r.h.WriteFile(kFile, "x");
    // This is the largest signed 32-bit number, so adding one must raise an overflow instead of
    // wrapping to a negative count.
    RawValue(r, kFile, reg::REG_DWORD, Dword(0x7FFFFFFF));
    try {
      IncrementSharedCount(r.h.setup, kFile, true);
      ADD_FAILURE() << "no error raised";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.Number(), platform::errOverflow);
    }
    // The error has to come before the write, leaving the old count as it was.
    EXPECT_EQ(StoredCount(r, kFile), std::optional<std::uint32_t>(0x7FFFFFFF));
  }
}

}  // namespace
}  // namespace install
