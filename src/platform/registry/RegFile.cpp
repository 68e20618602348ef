/*
 * Turns the bytes of a registry file into calls on a Registry. MergeRegFile decodes the bytes to
 * UTF-16, splits them into lines and hands these to a Merger, whose Run walks them in order. A key
 * line changes which key is open, and a value line is parsed into a ValueLine before it touches
 * that key, so the order of lines matters. Run and the hex list parser share one line position,
 * since a single value may take up several lines. Failures come back as false or an empty optional
 * and end up in the count of rejected lines.
 */
#include "platform/registry/RegFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Text.h"

namespace platform::registry {

namespace {

constexpr std::u16string_view kHeader4 = u"REGEDIT4";
constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Folds ASCII letters only, which is enough for the root names it is used on.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

// Gives -1 for anything that is no hex digit; callers test for a negative result to find where a
// number ends.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Sets unicode from the first two bytes (FF FE) and leaves them out of the result. The size test
// also keeps size() - 2 below from wrapping. With an odd number of bytes the last one is dropped:
// FF FE 41 00 42 gives just "A".
std::u16string Decode(std::string_view bytes, bool& unicode) {
  unicode =
      bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (!unicode) return text::Utf8ToUtf16(text::AnsiToUtf8(bytes));
  std::u16string out((bytes.size() - 2) / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[2 + 2 * i]);
    const auto hi = static_cast<unsigned char>(bytes[3 + 2 * i]);
    out[i] = static_cast<char16_t>(lo | (hi << 8));
  }
  return out;
}

// Lines end at CR LF, LF or CR.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(from, i - from));
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    from = i + 1;
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

std::u16string_view SkipBlanks(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// Nothing left but blanks and perhaps a comment.
bool AtEnd(std::u16string_view s) {
  s = SkipBlanks(s);
  return s.empty() || s.front() == u';';
}

// Low byte first, the form in which hives hold text data: "A" becomes 41 00.
std::vector<BYTE> Utf16Bytes(std::u16string_view s) {
  std::vector<BYTE> out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

// A quoted text starting after its opening quote; s is left after the closing one. \\ \" \n \r are escapes, \0
// makes the line bad, a backslash before any other character is dropped.
std::optional<std::u16string> ParseQuoted(std::u16string_view& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c != u'\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last character of the line leaves the text unclosed, so a quoted text
    // cannot run on into the next line.
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case u'n':
        out.push_back(u'\n');
        break;
      case u'r':
        out.push_back(u'\r');
        break;
      case u'0':
        return std::nullopt;
      default:
        out.push_back(s[i]);
        break;
    }
  }
  return std::nullopt;
}

// The number of hex(N): blanks, a sign, hex digits, which regedit reads as an unsigned 32-bit number: a negative
// number wraps, a magnitude beyond 32 bits is refused unless negated (it then saturates first). An empty number is
// 0 only when nothing at all stands between the parentheses.
std::optional<DWORD> ParseTypeNumber(std::u16string_view inside) {
  if (inside.empty()) return 0;
  std::u16string_view s = SkipBlanks(inside);
  bool negative = false;
  if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
    negative = s.front() == u'-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char16_t c : s) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    magnitude = magnitude * 16 + static_cast<std::uint64_t>(d);
    // Pinned just above the 32-bit range, the magnitude stays marked as too large while further
    // digits follow, and the 64-bit product cannot overflow however long the number is.
    if (magnitude > 0xFFFFFFFFull) magnitude = 0x100000000ull;  // saturated
  }
  if (magnitude > 0xFFFFFFFFull) {
    if (!negative) return std::nullopt;
    magnitude = 0xFFFFFFFFull;
  }
  auto value = static_cast<DWORD>(magnitude);
  return negative ? static_cast<DWORD>(0u - value) : value;
}

struct Root {
  std::u16string_view name;
  HKEY key;
  std::string_view below;  // the path under the predefined key this root stands for
};
constexpr Root kRoots[] = {
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, ""},
    {u"HKEY_USERS", HKEY_USERS, ""},
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, ""},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER, ""},
    {u"HKEY_CURRENT_CONFIG", HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Hardware Profiles\\Current"},
};

struct KeyPath {
  HKEY root = 0;
  std::string sub;  // UTF-8, may be empty (the root itself)
};

// HKEY_CURRENT_CONFIG\Software becomes HKEY_LOCAL_MACHINE with System\CurrentControlSet\Hardware
// Profiles\Current\Software.
std::optional<KeyPath> ParseKeyPath(std::u16string_view path) {
  std::size_t sep = path.find(u'\\');
  std::u16string_view rootName = path.substr(0, sep);
  std::u16string_view rest = sep == std::u16string_view::npos ? std::u16string_view() : path.substr(sep + 1);
  for (const Root& r : kRoots) {
    // Comparing the sizes first makes the prefix test a test for the whole name, so HKEY_USERSX is
    // not taken for HKEY_USERS.
    if (rootName.size() != r.name.size() || !StartsWithNoCase(rootName, r.name)) continue;
    KeyPath k{r.key, std::string(r.below)};
    std::string tail = text::Utf16ToUtf8(rest);
    if (!k.sub.empty() && !tail.empty()) k.sub += '\\';
    k.sub += tail;
    return k;
  }
  return std::nullopt;
}

// Children go first because RegDeleteKeyA refuses a key that still has sub keys. SubKeys returns a
// list of its own, so deleting while looping over it is fine. sub must not be empty: the child
// paths would then start with a backslash, which Registry refuses. Results are ignored, so
// deleting a missing key does nothing.
void DeleteTree(Registry& reg, HKEY root, const std::string& sub) {
  if (auto children = reg.SubKeys(root, sub)) {
    for (const std::string& child : *children) DeleteTree(reg, root, sub + "\\" + child);
  }
  reg.RegDeleteKeyA(root, sub.c_str());
}

// One value line, parsed whole.
struct ValueLine {
  std::u16string name;
  bool remove = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class Merger {
 public:
  Merger(Registry& reg, std::vector<std::u16string_view> lines, bool unicode)
      : reg_(reg), lines_(std::move(lines)), unicode_(unicode) {}
  // Gives the last open key's handle back to the Registry, where its slot can be used again.
  ~Merger() { CloseCurrent(); }
  Merger(const Merger&) = delete;
  Merger& operator=(const Merger&) = delete;

  RegFileMerge Run() {
    RegFileMerge result;
    if (lines_.empty()) return result;
    std::u16string_view header = SkipBlanks(lines_[0]);
    // Compared exactly, case included; only blanks before the header are forgiven, not blanks
    // after it.
    if (header != kHeader4 && header != kHeader5) return result;
    result.recognised = true;
    for (next_ = 1; next_ < lines_.size();) {
      // next_ moves on before the line is handled, so that ParseHexList finds it at the following
      // line and can take continuation lines from there.
      std::u16string_view line = SkipBlanks(lines_[next_++]);
      if (line.empty() || line.front() == u';') continue;
      bool ok = true;
      if (line.front() == u'[') {
        ok = KeyLine(line.substr(1));
      } else if (line.front() == u'@' || line.front() == u'"') {
        ok = ValueLineAt(line);
      } else {
        ok = false;
      }
      if (!ok) ++result.linesRejected;
    }
    return result;
  }

 private:
  void CloseCurrent() {
    if (current_) reg_.RegCloseKey(*current_);
    current_.reset();
  }

  bool KeyLine(std::u16string_view s) {
    // The last bracket closes the path, so a key name may itself contain "]"; what follows that
    // bracket is ignored.
    std::size_t close = s.rfind(u']');
    if (close == std::u16string_view::npos) return false;  // not a key line: the open key stays open
    std::u16string_view path = s.substr(0, close);
    const bool remove = !path.empty() && path.front() == u'-';
    if (remove) path.remove_prefix(1);
    // Refused before CloseCurrent, so the values below such a line still go to the key opened
    // earlier. An unknown root that does start with HKEY_ gets past this and closes that key.
    if (!StartsWithNoCase(path, u"HKEY_")) return false;
    CloseCurrent();
    std::optional<KeyPath> key = ParseKeyPath(path);
    if (!key) return false;
    if (remove) {
      // A bare root such as [-HKEY_USERS] is accepted but deletes nothing.
      if (!key->sub.empty()) DeleteTree(reg_, key->root, key->sub);
      return true;
    }
    HKEY h = 0;
    if (reg_.RegCreateKeyA(key->root, key->sub.c_str(), &h) != ERROR_SUCCESS) return false;
    current_ = h;
    return true;
  }

  bool ValueLineAt(std::u16string_view s) {
    ValueLine v;
    // Parsing comes before the test for an open key, so a malformed value is counted as rejected
    // even where its key could not be opened, and its continuation lines are consumed either way.
    if (!ParseValue(s, v)) return false;
    if (!current_) return true;  // a value under a key that could not be opened goes nowhere
    if (v.remove) {
      // The result is ignored: deleting a value that does not exist is no rejected line.
      reg_.RegDeleteValueA(*current_, text::Utf16ToUtf8(v.name).c_str());
      return true;
    }
    // The W form stores the bytes as they are; the A form would take text data for UTF-8 and
    // convert it again. An empty list passes size 0, for which a null data pointer is accepted.
    return reg_.RegSetValueExW(*current_, v.name.c_str(), 0, v.type, v.data.data(),
                               static_cast<DWORD>(v.data.size())) == ERROR_SUCCESS;
  }

  // s must not be empty and must start with "@" or a quote, as Run ensures. For "@" the name stays
  // empty, which names the key's default value.
  bool ParseValue(std::u16string_view s, ValueLine& v) {
    if (s.front() == u'@') {
      s.remove_prefix(1);
    } else {
      s.remove_prefix(1);
      auto name = ParseQuoted(s);
      if (!name) return false;
      v.name = std::move(*name);
    }
    s = SkipBlanks(s);
    if (s.empty() || s.front() != u'=') return false;
    s = SkipBlanks(s.substr(1));
    if (s.empty()) return false;
    if (s.front() == u'-') {
      v.remove = true;
      return AtEnd(s.substr(1));
    }
    if (s.front() == u'"') {
      s.remove_prefix(1);
      auto textValue = ParseQuoted(s);
      if (!textValue || !AtEnd(s)) return false;
      // Stored text carries its NUL, so even "" becomes two zero bytes.
      textValue->push_back(u'\0');
      v.type = REG_SZ;
      v.data = Utf16Bytes(*textValue);
      return true;
    }
    if (s.starts_with(u"dword:")) return ParseDword(s.substr(6), v);
    if (s.starts_with(u"hex:")) {
      v.type = REG_BINARY;
      return ParseHexList(s.substr(4), v);
    }
    if (s.starts_with(u"hex(")) {
      std::size_t close = s.find(u')');
      if (close == std::u16string_view::npos || close + 1 >= s.size() || s[close + 1] != u':') return false;
      auto type = ParseTypeNumber(s.substr(4, close - 4));
      if (!type) return false;
      v.type = *type;
      if (!ParseHexList(s.substr(close + 2), v)) return false;
      // In an ANSI file hex(2):41,42 is the text "AB" and is stored as 41 00 42 00 00 00; in a
      // UTF-16 file the bytes are kept as listed. A list without bytes is left empty, which also
      // keeps wide.back() off an empty string.
      if (!unicode_ && !v.data.empty() && (v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ)) {
        std::string ansi(v.data.begin(), v.data.end());
        std::u16string wide = text::Utf8ToUtf16(text::AnsiToUtf8(ansi));
        if (wide.back() != u'\0') wide.push_back(u'\0');
        v.data = Utf16Bytes(wide);
      }
      return true;
    }
    return false;
  }

  // One to eight hex digits, without a sign. dword:12345678 is stored low byte first as 78 56 34
  // 12, and dword:1 as 01 00 00 00.
  static bool ParseDword(std::u16string_view s, ValueLine& v) {
    s = SkipBlanks(s);
    DWORD value = 0;
    std::size_t digits = 0;
    while (digits < s.size() && HexDigit(s[digits]) >= 0) {
      // A ninth digit would push the first one out of the 32 bits, so the line is refused instead.
      if (digits == 8) return false;
      value = value * 16 + static_cast<DWORD>(HexDigit(s[digits]));
      ++digits;
    }
    if (digits == 0 || !AtEnd(s.substr(digits))) return false;
    v.type = REG_DWORD;
    v.data = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
              static_cast<BYTE>(value >> 24)};
    return true;
  }

  // Bytes of one or two hex digits separated by commas; a backslash where the next byte would stand continues
  // the list on the next line that is neither blank nor a comment (the end of the file ends the list).
  bool ParseHexList(std::u16string_view s, ValueLine& v) {
    for (;;) {
      s = SkipBlanks(s);
      if (s.empty() || s.front() == u';') return true;
      if (s.front() == u'\\') {
        if (!AtEnd(s.substr(1))) return false;
        s = {};
        while (next_ < lines_.size()) {
          // Lines taken here are gone for Run, so they are neither read as lines of their own nor
          // counted separately.
          std::u16string_view line = SkipBlanks(lines_[next_++]);
          if (line.empty() || line.front() == u';') continue;
          s = line;
          break;
        }
        if (s.empty()) return true;
        continue;
      }
      int hi = HexDigit(s.front());
      if (hi < 0) return false;
      s.remove_prefix(1);
      int byte = hi;
      if (!s.empty() && HexDigit(s.front()) >= 0) {
        byte = hi * 16 + HexDigit(s.front());
        s.remove_prefix(1);
      }
      v.data.push_back(static_cast<BYTE>(byte));
      s = SkipBlanks(s);
      if (s.empty() || s.front() == u';') return true;
      // Also refuses a third digit: in "123" the byte 12 is followed by "3" where a comma must
      // stand.
      if (s.front() != u',') return false;
      s.remove_prefix(1);
    }
  }

  Registry& reg_;
  // Views into the decoded text, which the caller keeps alive.
  std::vector<std::u16string_view> lines_;
  bool unicode_;
  // The next line to read, shared by Run and ParseHexList.
  std::size_t next_ = 0;
  // The key that value lines go to; empty before the first key line, after a deletion and after a
  // key that could not be opened.
  std::optional<HKEY> current_;
};

}  // namespace

RegFileMerge MergeRegFile(Registry& reg, std::string_view fileBytes) {
  bool unicode = false;
  // Declared before merger and so destroyed after it: merger's lines point into this string.
  std::u16string text = Decode(fileBytes, unicode);
  Merger merger(reg, SplitLines(text), unicode);
  return merger.Run();
}

}  // namespace platform::registry
