#include "common/FileNames.h"

#include <vector>

#include "common/Setup.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/support/SupportLibrary.h"

namespace common {

namespace {

// Both conversions use a buffer of 300 characters. Characters are counted in the ANSI code page; inside we hold
// UTF-8, where one of its characters takes up to three bytes.
constexpr std::size_t kPathChars = 300;
constexpr std::size_t kPathBytes = kPathChars * 3;

// The buffer's text up to its first NUL; error 53 when the call failed or the text does not fit the 300
// characters (a call that answers with the size it would need has filled nothing).
std::string TakeResult(std::size_t lngResult, const std::vector<char>& buffer) {
  if (lngResult == 0 || lngResult >= buffer.size()) throw platform::RuntimeError(platform::errFileNotFound);
  std::size_t n = 0;
  while (n < buffer.size() && buffer[n] != '\0') ++n;
  std::string s(buffer.data(), n);
  if (platform::text::AnsiLength(s) >= kPathChars) throw platform::RuntimeError(platform::errFileNotFound);
  return s;
}

}  // namespace

std::string GetShortPath(Setup& setup, std::string_view strLongPath) {
  const std::string path(strLongPath);
  std::vector<char> buffer(kPathBytes, '\0');
  const auto lngResult =
      setup.machine.GetShortPathNameA(path.c_str(), buffer.data(), static_cast<platform::DWORD>(buffer.size()));
  return TakeResult(lngResult, buffer);
}

std::string GetLongPath(Setup& setup, std::string_view strShortPath) {
  const std::string path(strShortPath);
  std::vector<char> buffer(kPathBytes, '\0');
  const auto lngResult =
      setup.support.GetLongPathName(path.c_str(), buffer.data(), static_cast<platform::LONG>(buffer.size()));
  return TakeResult(lngResult < 0 ? 0 : static_cast<std::size_t>(lngResult), buffer);
}

std::string GetFileNamePart(std::string_view strPath) {
  for (;;) {
    std::size_t pos = strPath.find('\\');
    if (pos == std::string_view::npos) pos = strPath.find(':');
    if (pos == std::string_view::npos) return std::string(strPath);
    strPath.remove_prefix(pos + 1);
  }
}

std::string QuoteIfNeeded(std::string_view strText) {
  if (strText.find_first_of(" ,") == std::string_view::npos) return std::string(strText);
  std::string s;
  s.reserve(strText.size() + 2);
  s += '"';
  s += strText;
  s += '"';
  return s;
}

}  // namespace common
