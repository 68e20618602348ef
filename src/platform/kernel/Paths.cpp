/*
 * Turns path text into a split, normalised form and back, and derives short aliases and wildcard
 * matches from names, without touching the disk. ParseFullPath completes a relative text from
 * CurrentDirectories, whose entries are themselves texts written by WindowsPath::ToString and are
 * parsed again when needed. ShortNameFor keeps a name that IsValidShortName accepts and builds an
 * alias for others. MatchesWildcard settles the DOS special cases and leaves the rest to
 * MatchFrom.
 */
#include "platform/kernel/Paths.h"

#include <cstdint>
#include <cstring>

#include "platform/base/Text.h"

namespace platform::kernel {
namespace {

bool IsShortNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its list, so '\0' has to be excluded separately.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// One part of an alias: upper case, blanks and dots dropped, other characters 8.3 cannot hold become '_'
// (one '_' per UTF-8 character), cut to at most max characters.
std::string CleanAliasPart(std::string_view part, std::size_t max) {
  // The limit counts characters written, not read: "My Big File" with max 5 gives "MYBIG", as the
  // dropped blanks take no room.
  std::string out;
  for (std::size_t i = 0; i < part.size() && out.size() < max;) {
    auto c = static_cast<unsigned char>(part[i]);
    if (c >= 0x80) {
      // Skip the whole UTF-8 sequence (continuation bytes 10xxxxxx).
      ++i;
      while (i < part.size() && (static_cast<unsigned char>(part[i]) & 0xC0) == 0x80) ++i;
      out += '_';
      continue;
    }
    ++i;
    if (c == ' ' || c == '.') continue;
    if (IsShortNameChar(static_cast<char>(c))) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    } else {
      out += '_';
    }
  }
  return out;
}

// The multiplication is meant to wrap at 32 bits. The cast to unsigned char keeps bytes from 0x80
// up from being sign-extended, which would give other aliases where char is signed.
std::uint32_t Fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Removes trailing dots and blanks of a component, as Windows does ("a. " is "a"); "." and ".." stay.
std::string_view StripTrailingDotsAndBlanks(std::string_view c) {
  // Without this exception both would be stripped to nothing, and ParseFullPath could no longer
  // climb on "..".
  if (c == "." || c == "..") return c;
  while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.remove_suffix(1);
  return c;
}

bool MatchFrom(std::string_view p, std::string_view n) {
  // Iterative '*' matching with one backtrack point; '?' may also match nothing before a dot or at the end.
  std::size_t pi = 0;
  std::size_t ni = 0;
  // Only the latest '*' is remembered. A later star can take up whatever an earlier one would
  // have, so going back further gains nothing.
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (ni < n.size() || pi < p.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        starP = pi++;
        starN = ni;
        continue;
      }
      if (pc == '?') {
        // '?' takes one character other than a dot. In "a?.txt" against "a.txt" it stands before
        // the dot, so only the pattern moves on and the dots then match.
        if (ni < n.size() && n[ni] != '.') {
          ++pi;
          ++ni;
          continue;
        }
        // At the end or before a dot, '?' matches nothing.
        if (ni == n.size() || n[ni] == '.') {
          ++pi;
          continue;
        }
      } else if (ni < n.size()) {
        std::string_view a(&p[pi], 1);
        std::string_view b(&n[ni], 1);
        if (text::EqualsNoCase(a, b)) {
          ++pi;
          ++ni;
          continue;
        }
      }
    }
    // On a mismatch the star takes one more character and the rest is tried again. "*b" against
    // "abb" fails at 'a', matches the first 'b' with one left over, then restarts and matches the
    // last 'b'. The search ends when the star has taken the whole name.
    if (starP != std::string_view::npos && starN < n.size()) {
      pi = starP + 1;
      ni = ++starN;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool IsValidShortName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Splits at the first dot, so a second dot falls into the extension and is refused there as a
  // character: "a.b.c" is not valid.
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  // A dot needs something after it, so "abc." is not valid either.
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  for (char c : base)
    if (!IsShortNameChar(c)) return false;
  for (char c : ext)
    if (!IsShortNameChar(c)) return false;
  return true;
}

// The longest result is five characters, '~' and two digits, then a dot and three more, so an
// alias always fits 8.3.
std::string ShortNameFor(std::string_view longName) {
  if (IsValidShortName(longName)) return std::string(longName);
  std::string_view name = longName;
  std::size_t lastDot = name.rfind('.');
  std::string_view base = name;
  std::string_view ext;
  // A dot that starts the name (".profile") begins no extension.
  if (lastDot != std::string_view::npos && name.find_first_not_of('.') < lastDot) {
    base = name.substr(0, lastDot);
    ext = name.substr(lastDot + 1);
  }
  std::string alias = CleanAliasPart(base, 5);
  // A base made only of blanks and dots leaves nothing, and an alias may not start with '~' alone.
  if (alias.empty()) alias.push_back('_');
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Upper-casing first makes the alias independent of letter case. The remainder is below 1296 and
  // is written as two base-36 digits: 50 becomes 1 and 14, which is "1E".
  std::uint32_t h = Fnv1a(text::ToUpper(longName)) % (36u * 36u);
  alias += '~';
  alias += kDigits[h / 36];
  alias += kDigits[h % 36];
  std::string e = CleanAliasPart(ext, 3);
  if (!e.empty()) {
    alias += '.';
    alias += e;
  }
  return alias;
}

bool IsForbiddenPathChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

bool HasWildcards(std::string_view t) { return t.find_first_of("*?") != std::string_view::npos; }

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  // The final dot is cut off for names without one: "abc." is compared as "abc". Names with a dot
  // go on to the ordinary match with the whole pattern.
  if (!pattern.empty() && pattern.back() == '.' && name.find('.') == std::string_view::npos) {
    // "*." and "abc." ask for names without an extension: match the name with an empty one.
    return MatchFrom(pattern.substr(0, pattern.size() - 1), name);
  }
  // "x.*" also matches "x" itself.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && name.find('.') == std::string_view::npos &&
      MatchFrom(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  return MatchFrom(pattern, name);
}

std::string WindowsPath::Root() const {
  if (IsUnc()) return "\\\\" + server + "\\" + share + "\\";
  return std::string(1, drive) + ":\\";
}

std::string WindowsPath::ToString() const {
  std::string out = Root();
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i != 0) out += '\\';
    out += components[i];
  }
  // Root already ends in a backslash, so a path without components must not get another.
  if (!components.empty() && trailingSeparator) out += '\\';
  return out;
}

void CurrentDirectories::SetDrive(char letter) { drive_ = text::ToUpper(std::string(1, letter))[0]; }

std::string CurrentDirectories::DirOf(char letter) const {
  char up = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
  // Keeps the index within 0 to 25. The empty result for other characters differs from the root
  // that an unset drive gets.
  if (up < 'A' || up > 'Z') return {};
  const std::string& d = dirs_[static_cast<std::size_t>(up - 'A')];
  if (d.empty()) return std::string(1, up) + ":\\";
  return d;
}

void CurrentDirectories::SetDirOf(const WindowsPath& path) {
  // A network path has drive 0, which would make the index below negative.
  if (path.IsUnc()) return;
  WindowsPath p = path;
  p.trailingSeparator = false;
  // The drive must be an upper-case letter, as ParseFullPath delivers it. The separator is
  // dropped, but a root still reads "C:\".
  dirs_[static_cast<std::size_t>(p.drive - 'A')] = p.ToString();
}

bool IsUncText(std::string_view t) { return t.size() >= 2 && IsSeparator(t[0]) && IsSeparator(t[1]); }

std::optional<WindowsPath> ParseFullPath(std::string_view text, const CurrentDirectories& cwd, LONG& error) {
  // Set in advance, so each early return below reports it; only the end of the function changes it
  // to success.
  error = ERROR_INVALID_NAME;
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (IsForbiddenPathChar(c)) return std::nullopt;

  WindowsPath out;
  std::string_view rest;
  std::vector<std::string> base;  // components the text's own ones are added to
  if (IsUncText(text)) {
    std::string_view t = text.substr(2);
    // Refuses a device path such as "\\.\x", where the dot stands alone as the server. A server
    // name that merely begins with a dot passes.
    if (!t.empty() && (t[0] == '?' || t[0] == '.') && (t.size() == 1 || IsSeparator(t[1]))) return std::nullopt;
    std::size_t s1 = t.find_first_of("\\/");
    // A third separator directly after the first two leaves no server name.
    if (s1 == std::string_view::npos || s1 == 0) return std::nullopt;
    out.server = std::string(t.substr(0, s1));
    t = t.substr(s1 + 1);
    while (!t.empty() && IsSeparator(t[0])) t.remove_prefix(1);
    std::size_t s2 = t.find_first_of("\\/");
    std::string_view share = t.substr(0, s2);
    if (share.empty()) return std::nullopt;
    out.share = std::string(share);
    // Keeps the separator before the rest; "\\srv\pub" leaves nothing and stands for the root of
    // the share.
    rest = s2 == std::string_view::npos ? std::string_view() : t.substr(s2);
    if (out.server.find(':') != std::string::npos || out.share.find(':') != std::string::npos) return std::nullopt;
  } else {
    bool hasDrive = text.size() >= 2 && text[1] == ':' &&
                    ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    // Clearing bit 0x20 upper-cases an ASCII letter: 'c' is 0x63 and becomes 0x43.
    char drive = hasDrive ? static_cast<char>(text[0] & ~0x20) : cwd.Drive();
    out.drive = drive;
    rest = hasDrive ? text.substr(2) : text;
    // "D:x" and "x" start from a current directory; "D:\x" and "\x" leave base empty and start at
    // the root.
    if (rest.empty() || !IsSeparator(rest[0])) {
      // Relative to the drive's current directory.
      LONG ignored = 0;
      CurrentDirectories none;
      std::string dir = cwd.DirOf(drive);
      // A root is three characters long and has no components to add. A longer entry has a drive
      // and a separator, so parsing it does not come back to this branch.
      if (!dir.empty() && dir.size() > 3) {
        // The stored directory is itself a parsed full path of this drive; split it again.
        none.SetDrive(drive);
        auto d = ParseFullPath(dir, none, ignored);
        if (d && d->drive == drive) base = d->components;
      }
    }
  }
  // The drive's colon is already cut off, so one that remains is misplaced, as in "C:\a:b".
  if (rest.find(':') != std::string_view::npos) return std::nullopt;

  out.components = std::move(base);
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    if (j > i) {
      std::string_view comp = StripTrailingDotsAndBlanks(rest.substr(i, j - i));
      if (comp == "..") {
        // Also removes components of the current directory: in "C:\a\b" the text "..\x" gives
        // "C:\a\x".
        if (!out.components.empty()) out.components.pop_back();
      } else if (comp != "." && !comp.empty()) {
        out.components.emplace_back(comp);
      }
    }
    i = j;
  }
  out.trailingSeparator = !rest.empty() && IsSeparator(rest.back());
  error = ERROR_SUCCESS;
  return out;
}

DWORD CopyToBuffer(std::string_view text, char* buffer, DWORD size) {
  // With size 0 the next test is always true, so a null buffer is never written.
  if (buffer == nullptr) size = 0;
  // "C:\windows" has 10 characters: a size of 11 copies it and returns 10, while a size of 10
  // copies nothing and returns 11.
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace platform::kernel
