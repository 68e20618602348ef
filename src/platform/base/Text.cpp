/*
 * Converts text between Windows-1252, UTF-8 and UTF-16, and compares, searches and trims it. UTF-8
 * input is read one code point at a time by NextCodePoint, which accepts malformed bytes too, and
 * UTF-8 output is put together by AppendUtf8. Case-insensitive work runs each code point through
 * FoldCase, so comparison, search and ToLower agree on which letters match. No state is kept
 * between calls; the trims return views into the caller's text instead of new strings.
 */
#include "platform/base/Text.h"

#include <array>
#include <cstdint>

namespace platform::text {
namespace {

// Code points of bytes 0x80..0x9F in Windows-1252; undefined bytes map to the C1 control of the same value.
constexpr std::array<char32_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at i and advances i. A malformed sequence yields its first byte read as Windows-1252.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  // Needs i < s.size(), which the callers' loop conditions ensure. Each path moves i forward by at
  // least one byte, so those loops end on malformed input too.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte's top bits give the length; 0 marks a stray continuation byte or 0xF8 and above,
  // which cannot start a sequence.
  int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len != 0 && i + static_cast<std::size_t>(len) <= s.size()) {
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
      cp = (cp << 6) | (b & 0x3F);
    }
    // A value that would fit a shorter form is refused, so C0 80 does not pass as U+0000.
    bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (ok && !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      i += static_cast<std::size_t>(len);
      return cp;
    }
  }
  ++i;
  return b0 >= 0x80 && b0 < 0xA0 ? kHigh[b0 - 0x80] : b0;
}

char32_t FoldCase(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // Lower case lies 32 above upper case here, except that 0xD7 is the multiplication sign. 0xDF,
  // the sharp s, is outside the range and stays as it is.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp == 0x160 || cp == 0x152 || cp == 0x17D) return cp + 1;
  // The capital of 0xFF lies outside Latin-1, so the pair needs a line of its own here and in
  // UpperCase.
  if (cp == 0x178) return 0xFF;
  return cp;
}

char32_t UpperCase(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
  if (cp == 0x161 || cp == 0x153 || cp == 0x17E) return cp - 1;
  if (cp == 0xFF) return 0x178;
  return cp;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (char c : ansi) {
    auto b = static_cast<unsigned char>(c);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    // 0x80 to 0x9F is left to the table search: U+0081 is found there and keeps its value, while
    // U+0080 is not and becomes '?'.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (std::size_t k = 0; k < kHigh.size(); ++k) {
      if (kHigh[k] == cp) {
        // The table index is the offset from 0x80: U+2122 stands at index 25 and gives byte 0x99.
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

std::size_t AnsiLength(std::string_view utf8) {
  std::size_t n = 0;
  // n goes up once for each decoded code point, whatever its number of bytes.
  for (std::size_t i = 0; i < utf8.size(); ++n) NextCodePoint(utf8, i);
  return n;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Code points above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
      // give D83D and lower ten bits DE00.
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      // The low half was used up with the high one, so it must be skipped or it would be read
      // again as a lone surrogate.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate cannot be written as UTF-8
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string ToUpper(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) AppendUtf8(out, UpperCase(NextCodePoint(utf8, i)));
  return out;
}

std::string ToLower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) AppendUtf8(out, FoldCase(NextCodePoint(utf8, i)));
  return out;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = FoldCase(NextCodePoint(a, i));
    char32_t y = FoldCase(NextCodePoint(b, j));
    // The order is that of the folded values: 'B' counts as 0x62 and so comes after '_' (0x5F).
    if (x != y) return x < y ? -1 : 1;
  }
  // One text is a prefix of the other here, and the longer one sorts last.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Fast path for the common all-ASCII case.
  if (a.size() == b.size()) {
    bool ascii = true;
    for (std::size_t k = 0; k < a.size(); ++k) {
      auto x = static_cast<unsigned char>(a[k]);
      auto y = static_cast<unsigned char>(b[k]);
      if (x >= 0x80 || y >= 0x80) {
        ascii = false;
        break;
      }
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      // Everything before k was ASCII and equal, so a difference here settles the result even if
      // other characters follow.
      if (x != y) return false;
    }
    if (ascii) return true;
  }
  // Different byte lengths do not prove a difference: a lone byte E9 equals the pair C3 A9, since
  // both decode to U+00E9.
  return CompareNoCase(a, b) == 0;
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
  std::string h = ToLower(haystack);
  std::string n = ToLower(needle);
  // Folding keeps byte lengths for ASCII and Latin-1 (both stay 1 or 2 bytes), so positions carry over.
  if (h.size() != haystack.size()) {
    // Malformed bytes grow when folded (a lone 0x80 becomes three bytes), so positions in h would
    // no longer fit haystack; slices of the original are compared instead.
    for (std::size_t k = from; k + needle.size() <= haystack.size(); ++k)
      if (EqualsNoCase(haystack.substr(k, needle.size()), needle)) return k;
    return std::string_view::npos;
  }
  // An empty needle matches at from itself, and a from beyond the end gives npos.
  auto pos = h.find(n, from);
  return pos == std::string::npos ? std::string_view::npos : pos;
}

std::string_view TrimLeadingBlanks(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  // The view points into the caller's text, which must outlive it; a text of blanks alone gives an
  // empty view.
  return s.substr(b);
}

std::string_view TrimTrailingBlanks(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return s.substr(0, e);
}

std::string_view TrimBlanks(std::string_view s) { return TrimTrailingBlanks(TrimLeadingBlanks(s)); }

}  // namespace platform::text
