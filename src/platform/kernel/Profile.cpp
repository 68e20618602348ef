#include "platform/kernel/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/base/Text.h"
#include "platform/base/UniqueFd.h"

namespace platform::kernel {

namespace {

// The hash of a folded name. Keys are seeded with their section's ordinal, so one table serves every section;
// section names take a seed no ordinal reaches.
using NameHash = ProfileCache::NameHash;
constexpr std::uint32_t kSectionSeed = std::numeric_limits<std::uint32_t>::max();

std::uint32_t HashName(std::string_view folded, std::uint32_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (std::uint64_t{seed} * 0x9E3779B97F4A7C15ULL);
  for (const char c : folded) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names compare folded as UTF-8. ASCII, almost every name, folds in place without a detour through UTF-8.
void FoldAscii(std::string_view s, std::string& out) {
  out.assign(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}
void FoldUtf8(std::string_view s, std::string& out) {
  if (IsAscii(s))
    FoldAscii(s, out);
  else
    out = text::ToLower(s);
}
// A name as it stands in the file, in Windows-1252.
void FoldAnsi(std::string_view s, std::string& out) {
  if (IsAscii(s))
    FoldAscii(s, out);
  else
    out = text::ToLower(text::AnsiToUtf8(s));
}

// One line of the file, read as Windows reads it. All the characters that matter here are ASCII, so the
// Windows-1252 bytes are read as they are and only names and values are converted.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // the section's or the key's, trimmed
  bool hasValue = false;   // a key line with '='
  std::string_view value;  // trimmed, one pair of quotes removed
};

// The hash a slot of the kind carries: its lowest bit tells headers from keys, so neither is taken for the other.
std::uint32_t SlotHash(NameHash hash, std::string_view folded, std::uint32_t seed, Line::Kind kind) {
  return (hash(folded, seed) & ~1U) | (kind == Line::kSection ? 1U : 0U);
}

Line Classify(std::string_view raw) {
  Line out;
  const std::string_view line = TrimSpace(raw);
  if (line.empty() || line.front() == ';') return out;
  if (line.front() == '[') {
    // The name runs to the closing bracket; a header without one takes the rest of the line.
    std::string_view name = line.substr(1);
    const std::size_t close = name.find(']');
    if (close != std::string_view::npos) name = name.substr(0, close);
    out.kind = Line::kSection;
    out.name = TrimSpace(name);
    return out;
  }
  const std::size_t eq = line.find('=');
  out.name = TrimSpace(line.substr(0, eq));
  if (out.name.empty()) return out;
  out.kind = Line::kKey;
  if (eq == std::string_view::npos) return out;  // listed, but no value to find
  out.hasValue = true;
  std::string_view value = TrimSpace(line.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  out.value = value;
  return out;
}

// Reads up to n bytes at off; the number read, short only at the end of the file; -1 on an error.
ssize_t ReadAt(int fd, char* buf, std::size_t n, std::uint64_t off) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(off + got));
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<ssize_t>(got);
}

// Calls f(offset, line) for each line in [begin, end), without its '\n', reading a chunk at a time so that
// the file is never held whole. False when the file ends before `end` or cannot be read.
template <class F>
bool ForEachLine(int fd, std::uint64_t begin, std::uint64_t end, F&& f) {
  constexpr std::size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> chunk(new char[kChunk]);
  std::string carry;  // the start of a line that runs past the chunk
  std::uint64_t carryAt = begin;
  std::uint64_t at = begin;
  while (at < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
    const ssize_t got = ReadAt(fd, chunk.get(), want, at);
    if (got != static_cast<ssize_t>(want)) return false;
    std::string_view rest(chunk.get(), want);
    std::uint64_t restAt = at;
    for (std::size_t eol; (eol = rest.find('\n')) != std::string_view::npos;) {
      if (carry.empty()) {
        f(restAt, rest.substr(0, eol));
      } else {
        carry.append(rest.substr(0, eol));
        f(carryAt, std::string_view(carry));
        carry.clear();
      }
      rest.remove_prefix(eol + 1);
      restAt += eol + 1;
    }
    if (!rest.empty()) {
      if (carry.empty()) carryAt = restAt;
      carry.append(rest);
    }
    at += want;
  }
  if (!carry.empty()) f(carryAt, std::string_view(carry));
  return true;
}

// A name or value of the file in UTF-8; ASCII, the common case, reuses out's storage.
void Convert(std::string_view ansi, std::string& out) {
  if (IsAscii(ansi))
    out.assign(ansi);
  else
    out = text::AnsiToUtf8(ansi);
}

// The longest prefix of s of at most n bytes that does not cut a UTF-8 sequence.
std::size_t Utf8Prefix(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

DWORD CopyValue(std::string_view value, char* out, DWORD nSize) {
  const std::size_t n = Utf8Prefix(value, nSize - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

DWORD CopyList(const std::vector<std::string>& names, char* out, DWORD nSize) {
  std::size_t need = 1;
  for (const std::string& name : names) need += name.size() + 1;
  if (need <= nSize) {
    std::size_t at = 0;
    for (const std::string& name : names) {
      std::memcpy(out + at, name.data(), name.size());
      at += name.size();
      out[at++] = '\0';
    }
    out[at] = '\0';
    if (names.empty() && nSize >= 2) out[1] = '\0';  // an empty list still reads as a list's end
    return static_cast<DWORD>(need - 1);
  }
  // Cut to nSize-2 bytes and end with two NULs.
  if (nSize < 2) {
    out[0] = '\0';
    return 0;
  }
  const std::size_t room = nSize - 2;
  std::size_t at = 0;
  for (const std::string& name : names) {
    if (at >= room) break;
    const std::size_t n = Utf8Prefix(name, room - at);
    std::memcpy(out + at, name.data(), n);
    at += n;
    if (n < name.size() || at >= room) break;
    out[at++] = '\0';
  }
  out[at] = '\0';
  out[at + 1] = '\0';
  return static_cast<DWORD>(at);  // nSize-2 unless the cut fell inside a character
}

// A line that can be looked up: a section header, or a key line with '=' in a section. Only where it stands is
// kept, not its text; 32-bit offsets limit a file to 4 GiB, far beyond any profile file.
struct Slot {
  std::uint32_t hash = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;  // without the '\n'; 0 marks a free slot (a slot's line is never empty)
};
static_assert(sizeof(Slot) == 12);

constexpr std::uint32_t kNoSection = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kReadAhead = 8 * 1024;

// What a question to an index comes to; kChanged: the file on disk is no longer the one indexed.
enum class Outcome { kFound, kMissing, kChanged };

struct IndexedFile {
  NameHash nameHash = HashName;
  std::string path;
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  // Open addressing with linear probing, at most 80 % full. Among equal names the line first in the file was
  // inserted first and so is met first: the first section and the first key of a name win without any check.
  std::vector<Slot> table;
  std::vector<std::uint32_t> sectionStarts;  // offset of every header, in file order: the sections' extents
  std::uint64_t lastUse = 0;
  std::string ahead;  // bytes of the file from aheadAt, read with the last line asked for
  std::uint64_t aheadAt = 0;
  // The section the last call named (folded) and its ordinal: a walk of File1..FileN finds it once.
  std::string lastSection;
  std::uint32_t lastOrdinal = kNoSection;
  bool hasLast = false;

  explicit IndexedFile(int descriptor) : fd(descriptor) {}

  bool SameAs(const struct stat& st) const {
    return device == st.st_dev && inode == st.st_ino && size == st.st_size && mtime.tv_sec == st.st_mtim.tv_sec &&
           mtime.tv_nsec == st.st_mtim.tv_nsec;
  }
  void Take(const struct stat& st) {
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
  }
  bool ChangedSince() const {
    struct stat st {};
    return ::fstat(fd.get(), &st) != 0 || !SameAs(st);
  }

  std::size_t Home(std::uint32_t hash) const {
    return static_cast<std::size_t>((std::uint64_t{hash} * table.size()) >> 32);
  }
  std::size_t Next(std::size_t i) const { return i + 1 == table.size() ? 0 : i + 1; }

  void Insert(std::uint32_t hash, std::uint64_t offset, std::size_t length) {
    std::size_t i = Home(hash);
    while (table[i].length != 0) i = Next(i);
    table[i] = Slot{hash, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
  }

  std::uint64_t SectionEnd(std::uint32_t ordinal) const {
    return ordinal + 1 < sectionStarts.size() ? sectionStarts[ordinal + 1] : static_cast<std::uint64_t>(size);
  }

  // Two passes over the file: the first counts the slots, so the table is made once at its final size and
  // nothing but the table grows with the file. False when the file cannot be read or changed meanwhile.
  bool Build() {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::uint32_t>::max())
      return false;
    Take(st);
    const auto end = static_cast<std::uint64_t>(size);
    std::size_t slots = 0;
    std::size_t sections = 0;
    bool ok = ForEachLine(fd.get(), 0, end, [&](std::uint64_t, std::string_view raw) {
      const Line line = Classify(raw);
      if (line.kind == Line::kSection) {
        ++sections;
        ++slots;
      } else if (line.kind == Line::kKey && line.hasValue && sections > 0) {
        ++slots;  // lines before the first section belong to none
      }
    });
    if (!ok) return false;
    table.assign(slots + slots / 4 + 1, Slot{});
    sectionStarts.reserve(sections);
    std::size_t inserted = 0;
    std::string folded;
    ok = ForEachLine(fd.get(), 0, end, [&](std::uint64_t at, std::string_view raw) {
      const Line line = Classify(raw);
      std::uint32_t seed = kSectionSeed;
      if (line.kind == Line::kSection) {
        sectionStarts.push_back(static_cast<std::uint32_t>(at));
      } else if (line.kind == Line::kKey && line.hasValue && !sectionStarts.empty()) {
        seed = static_cast<std::uint32_t>(sectionStarts.size() - 1);
      } else {
        return;
      }
      if (++inserted > slots) return;  // the file grew between the passes; caught below
      FoldAnsi(line.name, folded);
      Insert(SlotHash(nameHash, folded, seed, line.kind), at, raw.size());
    });
    return ok && inserted == slots && sectionStarts.size() == sections && !ChangedSince();
  }
};

}  // namespace

struct ProfileCache::Impl {
  static constexpr std::size_t kMaxFiles = 8;  // a setup reads a handful of profile files; each holds a descriptor

  explicit Impl(NameHash h) : nameHash(h != nullptr ? h : HashName) {}
  NameHash nameHash;

  std::vector<std::unique_ptr<IndexedFile>> files;
  std::uint64_t clock = 0;
  std::string buffer;                  // a long line read back
  std::string folded;                  // a name read back, folded
  std::string wanted;                  // the name asked for, folded
  std::string result;                  // the value found
  const struct stat* known = nullptr;  // the file's status as the caller has just seen it, for the next look

  void Drop(const std::string& path) {
    std::erase_if(files, [&](const std::unique_ptr<IndexedFile>& f) { return f->path == path; });
  }

  // The index of the file, rebuilt when the file has changed on disk; null when it cannot be read.
  IndexedFile* Get(const std::filesystem::path& hostFile) {
    const std::string& path = hostFile.native();
    struct stat st {};
    if (known != nullptr) {
      st = *known;
      known = nullptr;
    } else if (::stat(path.c_str(), &st) != 0) {
      st.st_mode = 0;
    }
    if (!S_ISREG(st.st_mode)) {
      Drop(path);
      return nullptr;
    }
    for (const std::unique_ptr<IndexedFile>& f : files) {
      if (f->path != path) continue;
      if (!f->SameAs(st)) break;
      f->lastUse = ++clock;
      return f.get();
    }
    Drop(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto file = std::make_unique<IndexedFile>(fd);
    file->nameHash = nameHash;
    file->path = path;
    if (!file->Build()) return nullptr;
    if (files.size() >= kMaxFiles)
      files.erase(std::min_element(files.begin(), files.end(),
                                   [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; }));
    file->lastUse = ++clock;
    files.push_back(std::move(file));
    return files.back().get();
  }

  // Reads the slot's line back with the bytes around it, which must be its line ends: a file that changed under
  // its index gives no line rather than a piece of another. A line is read with the lines after it, which a walk
  // of File1..FileN asks for next (sparing a read per key); these bytes are as current as the index, since
  // both go when the file's identity changes. Only a line longer than that goes to a buffer of its own.
  bool ReadLine(IndexedFile& f, const Slot& slot, std::string_view& line) {
    const std::uint64_t begin = slot.offset == 0 ? 0 : slot.offset - 1;
    const std::uint64_t lineEnd = std::uint64_t{slot.offset} + slot.length;
    const auto size = static_cast<std::uint64_t>(f.size);
    const std::uint64_t end = lineEnd < size ? lineEnd + 1 : lineEnd;
    std::string_view bytes;
    if (end - begin <= kReadAhead) {
      if (begin < f.aheadAt || end > f.aheadAt + f.ahead.size()) {
        f.ahead.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, size - begin)));
        f.aheadAt = begin;
        if (ReadAt(f.fd.get(), f.ahead.data(), f.ahead.size(), begin) != static_cast<ssize_t>(f.ahead.size())) {
          f.ahead.clear();
          return false;
        }
      }
      bytes = std::string_view(f.ahead).substr(static_cast<std::size_t>(begin - f.aheadAt),
                                               static_cast<std::size_t>(end - begin));
    } else {
      buffer.resize(static_cast<std::size_t>(end - begin));
      if (ReadAt(f.fd.get(), buffer.data(), buffer.size(), begin) != static_cast<ssize_t>(buffer.size())) return false;
      bytes = buffer;
    }
    if (slot.offset != 0 && bytes.front() != '\n') return false;
    if (end != lineEnd && bytes.back() != '\n') return false;
    line = bytes.substr(static_cast<std::size_t>(slot.offset - begin), slot.length);
    return true;
  }

  // Finds the slot of the folded name among those of its hash. Each candidate is read back: a line of another
  // name is a collision when it hashes the same, and otherwise proof that the file is no longer the one indexed
  // (rewritten with the same size and time, or between the stat and the read).
  Outcome Probe(IndexedFile& f, Line::Kind kind, std::uint32_t seed, std::uint64_t begin, std::uint64_t end,
                const Slot*& found, Line& line) {
    const std::uint32_t hash = SlotHash(f.nameHash, wanted, seed, kind);
    for (std::size_t i = f.Home(hash); f.table[i].length != 0; i = f.Next(i)) {
      const Slot& slot = f.table[i];
      if (slot.hash != hash || slot.offset < begin || slot.offset >= end) continue;
      std::string_view raw;
      if (!ReadLine(f, slot, raw)) return Outcome::kChanged;
      line = Classify(raw);
      if (line.kind != kind || (kind == Line::kKey && !line.hasValue)) return Outcome::kChanged;
      FoldAnsi(line.name, folded);
      if (SlotHash(f.nameHash, folded, seed, kind) != hash) return Outcome::kChanged;
      if (folded == wanted) {
        found = &slot;
        return Outcome::kFound;
      }
    }
    return Outcome::kMissing;
  }

  Outcome FindSection(IndexedFile& f, std::string_view section, std::uint32_t& ordinal) {
    FoldUtf8(section, wanted);
    if (f.hasLast && f.lastSection == wanted) {
      ordinal = f.lastOrdinal;
      return ordinal == kNoSection ? Outcome::kMissing : Outcome::kFound;
    }
    ordinal = kNoSection;
    const Slot* slot = nullptr;
    Line line;
    const Outcome outcome = Probe(f, Line::kSection, kSectionSeed, 0, static_cast<std::uint64_t>(f.size), slot, line);
    if (outcome == Outcome::kChanged) return outcome;
    if (outcome == Outcome::kFound)
      ordinal = static_cast<std::uint32_t>(
          std::lower_bound(f.sectionStarts.begin(), f.sectionStarts.end(), slot->offset) - f.sectionStarts.begin());
    f.lastSection = wanted;
    f.lastOrdinal = ordinal;
    f.hasLast = true;
    return outcome;
  }

  Outcome FindValue(IndexedFile& f, std::string_view section, std::string_view key, std::string& value) {
    std::uint32_t ordinal = kNoSection;
    if (const Outcome o = FindSection(f, section, ordinal); o != Outcome::kFound) return o;
    FoldUtf8(key, wanted);
    const Slot* slot = nullptr;
    Line line;
    // A key is looked for past its section's header and before the next one.
    const Outcome outcome =
        Probe(f, Line::kKey, ordinal, std::uint64_t{f.sectionStarts[ordinal]} + 1, f.SectionEnd(ordinal), slot, line);
    if (outcome == Outcome::kFound) Convert(line.value, value);
    return outcome;
  }

  // Runs one question against the file's index; when the file changed under it, re-indexes and asks again.
  template <class Ask>
  Outcome Run(const std::filesystem::path& hostFile, Ask ask) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      IndexedFile* f = Get(hostFile);
      if (f == nullptr) return Outcome::kMissing;
      const Outcome outcome = ask(*f);
      if (outcome != Outcome::kChanged) {
        if (buffer.capacity() > 64 * 1024) std::string().swap(buffer);  // a long line is not kept
        return outcome;
      }
      Drop(hostFile.native());
    }
    return Outcome::kMissing;  // rewritten on every try: as good as unreadable
  }

  // The value, valid until the next call; null when the file, section or key is missing.
  const std::string* Lookup(const std::filesystem::path& hostFile, std::string_view section, std::string_view key) {
    if (result.capacity() > 64 * 1024) std::string().swap(result);  // the last value was long
    const Outcome outcome = Run(hostFile, [&](IndexedFile& f) { return FindValue(f, section, key, result); });
    return outcome == Outcome::kFound ? &result : nullptr;
  }

  std::vector<std::string> SectionNames(const std::filesystem::path& hostFile) {
    std::vector<std::string> names;
    Run(hostFile, [&](IndexedFile& f) {
      names.clear();
      const bool read =
          ForEachLine(f.fd.get(), 0, static_cast<std::uint64_t>(f.size), [&](std::uint64_t, std::string_view raw) {
            const Line line = Classify(raw);
            if (line.kind == Line::kSection) Convert(line.name, names.emplace_back());
          });
      return read && !f.ChangedSince() ? Outcome::kFound : Outcome::kChanged;
    });
    return names;
  }

  std::vector<std::string> KeyNames(const std::filesystem::path& hostFile, std::string_view section) {
    std::vector<std::string> names;
    Run(hostFile, [&](IndexedFile& f) {
      names.clear();
      std::uint32_t ordinal = kNoSection;
      if (const Outcome o = FindSection(f, section, ordinal); o != Outcome::kFound) return o;
      const bool read = ForEachLine(f.fd.get(), f.sectionStarts[ordinal], f.SectionEnd(ordinal),
                                    [&](std::uint64_t, std::string_view raw) {
                                      const Line line = Classify(raw);
                                      if (line.kind == Line::kKey) Convert(line.name, names.emplace_back());
                                    });
      return read && !f.ChangedSince() ? Outcome::kFound : Outcome::kChanged;
    });
    return names;
  }
};

ProfileCache::ProfileCache() : impl_(std::make_unique<Impl>(HashName)) {}
ProfileCache::ProfileCache(NameHash hash) : impl_(std::make_unique<Impl>(hash)) {}
ProfileCache::~ProfileCache() = default;

void ProfileCache::Clear() { impl_->files.clear(); }

DWORD ProfileCache::GetPrivateProfileStringA(const std::filesystem::path& hostFile, const char* lpAppName,
                                             const char* lpKeyName, const char* lpDefault, char* lpReturnedString,
                                             DWORD nSize, const struct stat* status) {
  if (lpReturnedString == nullptr || nSize == 0) return 0;
  impl_->known = status;
  struct Forget {
    const struct stat*& known;
    ~Forget() { known = nullptr; }
  } forget{impl_->known};
  if (lpAppName == nullptr) return CopyList(SectionNames(hostFile), lpReturnedString, nSize);
  if (lpKeyName == nullptr) return CopyList(KeyNames(hostFile, lpAppName), lpReturnedString, nSize);
  if (const std::string* value = impl_->Lookup(hostFile, lpAppName, lpKeyName))
    return CopyValue(*value, lpReturnedString, nSize);
  return CopyValue(text::TrimTrailingBlanks(lpDefault == nullptr ? "" : lpDefault), lpReturnedString, nSize);
}

std::optional<std::string> ProfileCache::Lookup(const std::filesystem::path& hostFile, std::string_view section,
                                                std::string_view key) {
  if (const std::string* value = impl_->Lookup(hostFile, section, key)) return *value;
  return std::nullopt;
}

std::vector<std::string> ProfileCache::SectionNames(const std::filesystem::path& hostFile) {
  return impl_->SectionNames(hostFile);
}

std::vector<std::string> ProfileCache::KeyNames(const std::filesystem::path& hostFile, std::string_view section) {
  return impl_->KeyNames(hostFile, section);
}

}  // namespace platform::kernel
