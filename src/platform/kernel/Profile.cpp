#include "platform/kernel/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/base/Text.h"

namespace platform::kernel {

namespace {

struct Section {
  std::string name;
  std::vector<std::string> keyNames;                    // every key line, in file order, for listings
  std::unordered_map<std::string, std::string> values;  // folded key -> value of its first occurrence
};

struct ParsedFile {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  std::vector<Section> sections;                          // file order; duplicates kept for the listing
  std::unordered_map<std::string, std::size_t> index;     // folded name -> first section of that name
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Fold(std::string_view s) { return text::ToLower(s); }

void Parse(std::string_view content, ParsedFile& file) {
  Section* current = nullptr;
  while (!content.empty()) {
    const std::size_t eol = content.find('\n');
    std::string_view line = TrimSpace(content.substr(0, eol));
    content = eol == std::string_view::npos ? std::string_view{} : content.substr(eol + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The name runs to the closing bracket; a header without one takes the rest of the line.
      std::string_view name = line.substr(1);
      const std::size_t close = name.find(']');
      if (close != std::string_view::npos) name = name.substr(0, close);
      name = TrimSpace(name);
      file.sections.push_back(Section{std::string(name), {}, {}});
      current = &file.sections.back();
      file.index.emplace(Fold(name), file.sections.size() - 1);
      continue;
    }
    if (current == nullptr) continue;  // lines before the first section belong to none
    const std::size_t eq = line.find('=');
    const std::string_view key = TrimSpace(line.substr(0, eq));
    if (key.empty()) continue;
    current->keyNames.emplace_back(key);
    if (eq == std::string_view::npos) continue;  // listed, but no value to find
    std::string_view value = TrimSpace(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    current->values.emplace(Fold(key), std::string(value));
  }
}

bool ReadWhole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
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

}  // namespace

struct ProfileCache::Impl {
  std::unordered_map<std::string, ParsedFile> files;

  // The parsed file, re-read when it has changed on disk; null when it cannot be read.
  const ParsedFile* Get(const std::filesystem::path& path) {
    struct stat st {};
    const std::string& key = path.native();
    if (::stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      files.erase(key);
      return nullptr;
    }
    auto it = files.find(key);
    if (it != files.end()) {
      const ParsedFile& f = it->second;
      if (f.device == st.st_dev && f.inode == st.st_ino && f.size == st.st_size &&
          f.mtime.tv_sec == st.st_mtim.tv_sec && f.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return &f;
    }
    std::string raw;
    if (!ReadWhole(key, raw)) return nullptr;
    ParsedFile parsed;
    parsed.device = st.st_dev;
    parsed.inode = st.st_ino;
    parsed.size = st.st_size;
    parsed.mtime = st.st_mtim;
    Parse(text::AnsiToUtf8(raw), parsed);
    return &(files[key] = std::move(parsed));
  }

  static const Section* Find(const ParsedFile* f, std::string_view section) {
    if (f == nullptr) return nullptr;
    auto it = f->index.find(Fold(section));
    return it == f->index.end() ? nullptr : &f->sections[it->second];
  }

  static const std::string* Find(const Section* s, std::string_view key) {
    if (s == nullptr) return nullptr;
    auto it = s->values.find(Fold(key));
    return it == s->values.end() ? nullptr : &it->second;
  }
};

ProfileCache::ProfileCache() : impl_(std::make_unique<Impl>()) {}
ProfileCache::~ProfileCache() = default;

void ProfileCache::Clear() { impl_->files.clear(); }

DWORD ProfileCache::GetPrivateProfileStringA(const std::filesystem::path& hostFile, const char* lpAppName,
                                             const char* lpKeyName, const char* lpDefault, char* lpReturnedString,
                                             DWORD nSize) {
  if (lpReturnedString == nullptr || nSize == 0) return 0;
  if (lpAppName == nullptr) return CopyList(SectionNames(hostFile), lpReturnedString, nSize);
  if (lpKeyName == nullptr) return CopyList(KeyNames(hostFile, lpAppName), lpReturnedString, nSize);
  if (const std::string* value = Impl::Find(Impl::Find(impl_->Get(hostFile), lpAppName), lpKeyName))
    return CopyValue(*value, lpReturnedString, nSize);
  return CopyValue(text::TrimTrailingBlanks(lpDefault == nullptr ? "" : lpDefault), lpReturnedString, nSize);
}

std::optional<std::string> ProfileCache::Lookup(const std::filesystem::path& hostFile, std::string_view section,
                                                std::string_view key) {
  if (const std::string* value = Impl::Find(Impl::Find(impl_->Get(hostFile), section), key)) return *value;
  return std::nullopt;
}

std::vector<std::string> ProfileCache::SectionNames(const std::filesystem::path& hostFile) {
  std::vector<std::string> names;
  if (const ParsedFile* f = impl_->Get(hostFile))
    for (const Section& s : f->sections) names.push_back(s.name);
  return names;
}

std::vector<std::string> ProfileCache::KeyNames(const std::filesystem::path& hostFile, std::string_view section) {
  if (const Section* s = Impl::Find(impl_->Get(hostFile), section)) return s->keyNames;
  return {};
}

}  // namespace platform::kernel
