/*
 * Translates registry keys, types and data between the library's values and typed text, without
 * touching a registry itself. Two constant tables serve both directions: the root table backs
 * ParseKeyPath and RootName, the type table ParseType and TypeName. Data goes through ParseData
 * and FormatData, which both switch on the type and fall back to hex digits. The parsers answer
 * bad input with an empty optional, so a caller must test the result before using it.
 */
#include "tools/mlmachine/RegText.h"

#include <cstdio>

#include "platform/base/Text.h"

namespace tools::regtext {

using namespace platform::registry;
using platform::BYTE;
using platform::DWORD;
using platform::text::EqualsNoCase;

namespace {

struct RootEntry {
  const char* shortName;
  const char* longName;
  HKEY root;
};
constexpr RootEntry kRoots[] = {
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKU", "HKEY_USERS", HKEY_USERS},
};

struct TypeEntry {
  const char* name;
  DWORD type;
};
constexpr TypeEntry kTypes[] = {
    {"REG_NONE", REG_NONE},           {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},         {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_LINK", REG_LINK},           {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
};

// Gives 0 to 15, or -1 for a character that is no hex digit. ParseData uses it for decimal text
// too and refuses 10 to 15 there by comparing with its base.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<KeyPath> ParseKeyPath(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '/') c = '\\';
  auto slash = s.find('\\');
  std::string_view rootText = std::string_view(s).substr(0, slash);
  KeyPath key;
  for (const auto& r : kRoots)
    if (EqualsNoCase(rootText, r.shortName) || EqualsNoCase(rootText, r.longName)) key.root = r.root;
  if (key.root == 0) return std::nullopt;
  std::string rest = slash == std::string::npos ? std::string() : s.substr(slash + 1);
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  while (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
  // Backslashes at either end are gone by now, so a double one is an empty name in the middle:
  // "HKLM\A\\B" is refused, "HKLM\\A" is not.
  if (rest.find("\\\\") != std::string::npos) return std::nullopt;
  key.path = rest;
  return key;
}

std::string RootName(HKEY root) {
  for (const auto& r : kRoots)
    if (r.root == root) return r.longName;
  return {};
}

std::string FullName(const KeyPath& key) {
  return key.path.empty() ? RootName(key.root) : RootName(key.root) + "\\" + key.path;
}

std::optional<DWORD> ParseType(std::string_view name) {
  for (const auto& t : kTypes)
    if (EqualsNoCase(name, t.name)) return t.type;
  return std::nullopt;
}

std::string TypeName(DWORD type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  // A type outside the table is shown by its number, so 12 gives REG_0xc; ParseType does not read
  // this form back.
  return "REG_0x" + [&] {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", type);
    return std::string(buf);
  }();
}

std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  auto asText = [&](std::size_t from, std::size_t to) {
    return std::string(reinterpret_cast<const char*>(data.data()) + from, to - from);
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::size_t end = 0;
      while (end < data.size() && data[end] != 0) ++end;
      return asText(0, end);
    }
    case REG_MULTI_SZ: {
      std::string out;
      std::size_t start = 0;
      bool first = true;
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != 0) continue;
        if (i == start) break;  // the empty item that ends the list
        if (!first) out += "\\0";
        out += asText(start, i);
        first = false;
        start = i + 1;
      }
      return out;
    }
    case REG_DWORD:
      // The bytes are little-endian: 2A 01 00 00 gives 0x12a. A REG_DWORD of another size has no
      // number to show and falls through to the hex digits.
      if (data.size() == 4) {
        DWORD v = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
                  static_cast<DWORD>(data[3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", v);
        return buf;
      }
      [[fallthrough]];
    default: {
      std::string out;
      char buf[4];
      for (BYTE b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
      }
      return out;
    }
  }
}

std::optional<std::vector<BYTE>> ParseData(DWORD type, std::string_view text) {
  std::vector<BYTE> out;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (text.find('\0') != std::string_view::npos) return std::nullopt;
      out.assign(text.begin(), text.end());
      out.push_back(0);
      return out;
    case REG_MULTI_SZ: {
      // For a\0b the result is a, 0, b, 0 and the closing 0. An empty text adds no item and leaves
      // only the closing 0; one separator at the end is tolerated, so a\0 gives a, 0, 0.
      std::size_t start = 0;
      while (start <= text.size()) {
        auto sep = text.find("\\0", start);
        auto item = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (item.empty() && sep != std::string_view::npos) return std::nullopt;  // items cannot be empty
        out.insert(out.end(), item.begin(), item.end());
        if (!item.empty()) out.push_back(0);
        if (sep == std::string_view::npos) break;
        start = sep + 2;
      }
      out.push_back(0);
      return out;
    }
    case REG_DWORD: {
      std::string s(platform::text::TrimBlanks(text));
      if (s.empty()) return std::nullopt;
      unsigned long long v = 0;
      std::size_t i = 0;
      int base = 10;
      // A lone 0x is too short to count as hex; it is read as decimal and refused at the x.
      if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
      }
      for (; i < s.size(); ++i) {
        int d = HexDigit(s[i]);
        if (d < 0 || d >= base) return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Tested after each digit, so v fits in 32 bits before the next multiplication and cannot
        // overflow its 64: 4294967295 passes, 4294967296 does not.
        if (v > 0xFFFFFFFFull) return std::nullopt;
      }
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<BYTE>(v >> (8 * k)));
      return out;
    }
    default: {
      // Holds the first digit of a byte until the second arrives; -1 means none is pending. So
      // 0AFF and 0A,FF both give two bytes, while A,FF fails at the comma.
      int hi = -1;
      for (char c : text) {
        if (c == ',' || c == ' ') {
          if (hi >= 0) return std::nullopt;  // a byte is two digits
          continue;
        }
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        if (hi < 0) {
          hi = d;
        } else {
          out.push_back(static_cast<BYTE>(hi * 16 + d));
          hi = -1;
        }
      }
      if (hi >= 0) return std::nullopt;
      return out;
    }
  }
}

}  // namespace tools::regtext
