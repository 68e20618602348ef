#include "platform/kernel/StatusCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::kernel {

StatusCache::StatusCache(Watches& watches, Vouchers& vouchers) : watches_(watches), vouchers_(vouchers) {
  watches_.Listen([this](const struct inotify_event& event) { Heard(event); });
}

int StatusCache::Stat(const std::string& path, struct stat& st, bool follow, bool times, bool* timesCurrent) {
  watches_.Drain();
  if (!unneeded_.empty()) NarrowUnneeded();
  if (timesCurrent != nullptr) *timesCurrent = true;
  if (!Canonical(path)) return Unkept(path, st, follow);
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    const std::optional<Answer>& kept = follow ? it->second.followed : it->second.itself;
    if (kept && (kept->timesCurrent || !times)) {
      if (timesCurrent != nullptr) *timesCurrent = kept->timesCurrent;
      if (kept->error == 0) st = kept->st;
      return kept->error;
    }
  }
  const std::size_t slash = path.rfind('/');
  Dir* dir = Chain(slash == 0 ? std::string("/") : path.substr(0, slash));
  struct stat own {};
  int error = Look(path, own, false);
  if (dir == nullptr || (error != 0 && error != ENOENT && error != ENOTDIR)) {
    vouchers_.unwatched = true;
    if (error == 0 && follow && S_ISLNK(own.st_mode)) return Unkept(path, st, true);
    if (error == 0) st = own;
    return error;
  }
  if (error == 0 && !S_ISDIR(own.st_mode) && !S_ISLNK(own.st_mode)) {
    if (own.st_nlink > 1) {
      vouchers_.unwatched = true;
      st = own;
      return 0;
    }
    if (!dir->contents) {
      // Writes to the files of a directory are reported only when asked for; the status is taken again after.
      const int wd = watches_.Add(dir->path, kContents);
      if (wd != dir->wd) {
        watches_.Remove(wd, kContents);
        Forget();  // the path leads to another directory now
        return Unkept(path, st, follow);
      }
      dir->contents = true;
      error = Look(path, own, false);
      if (error != 0 || S_ISDIR(own.st_mode) || S_ISLNK(own.st_mode) || own.st_nlink > 1) {
        vouchers_.unwatched = true;
        return follow ? Look(path, st, true) : (error == 0 ? (st = own, 0) : error);
      }
    }
  }
  if (error == 0 && S_ISDIR(own.st_mode) && dirs_.count(path) == 0) {
    // A directory's times change with the names in it, which only a watch on it reports; its status is taken
    // again once the watch is in place.
    if (Chain(path) == nullptr) {
      vouchers_.unwatched = true;
      st = own;
      return 0;
    }
    error = Look(path, own, false);
    if (error != 0 || !S_ISDIR(own.st_mode)) return Unkept(path, st, follow);
  }
  if (entries_.size() >= kMaxEntries) ClearEntries();
  Entry& entry = entries_[path];
  if (IsFile(entry)) --dir->files;
  entry.itself = Answer{error, own};
  entry.followed.reset();
  if (error != 0 || !S_ISLNK(own.st_mode)) entry.followed = entry.itself;
  if (IsFile(entry)) ++dir->files;
  if (follow && error == 0 && S_ISLNK(own.st_mode)) return Unkept(path, st, true);
  if (error == 0) st = own;
  return error;
}

StatusCache::~StatusCache() { CloseDescriptors(nullptr); }

void StatusCache::ClearEntries() {
  ++vouchers_.changes;
  entries_.clear();
  CloseDescriptors(nullptr);
  for (auto& [path, dir] : dirs_) {
    if (dir.files == 0) continue;
    dir.files = 0;
    Dropped(dir);
  }
}

bool StatusCache::IsFile(const Entry& entry) {
  return entry.itself && entry.itself->error == 0 && S_ISREG(entry.itself->st.st_mode);
}

// Called once dir holds no kept file; its watch is narrowed at the next look, outside the reading of reports.
void StatusCache::Dropped(Dir& dir) {
  if (dir.contents && dir.files == 0) unneeded_.push_back(dir.path);
}

void StatusCache::NarrowUnneeded() {
  std::vector<std::string> paths;
  paths.swap(unneeded_);
  for (const std::string& path : paths) {
    auto it = dirs_.find(path);
    if (it == dirs_.end() || !it->second.contents || it->second.files != 0) continue;
    it->second.contents = false;
    watches_.Remove(it->second.wd, kContents);
  }
}

// Closes the descriptors kept for path, or all of them.
void StatusCache::CloseDescriptors(const std::string* path) {
  auto gone = std::remove_if(descriptors_.begin(), descriptors_.end(), [&](const KeptDescriptor& d) {
    if (path != nullptr && d.path != *path) return false;
    ::close(d.fd);
    return true;
  });
  descriptors_.erase(gone, descriptors_.end());
}

// Whether the kept status of path, looked at now, is that of the file st describes, with its owner and mode.
bool StatusCache::StillNames(const std::string& path, const struct stat& st) {
  struct stat now {};
  if (Stat(path, now, false, false) != 0) return false;
  auto it = entries_.find(path);
  if (it == entries_.end() || !it->second.itself || it->second.itself->error != 0) return false;  // not vouched
  const struct stat& kept = it->second.itself->st;
  return S_ISREG(kept.st_mode) && kept.st_dev == st.st_dev && kept.st_ino == st.st_ino && kept.st_mode == st.st_mode &&
         kept.st_uid == st.st_uid && kept.st_gid == st.st_gid;
}

void StatusCache::KeepDescriptor(const std::string& path, int fd, bool writable, const struct stat& opened) {
  if (fd < 0) return;
  if (!Canonical(path) || !StillNames(path, opened)) {
    ::close(fd);
    return;
  }
  CloseDescriptors(&path);
  if (descriptors_.size() >= kMaxDescriptors) {
    ::close(descriptors_.front().fd);
    descriptors_.erase(descriptors_.begin());
  }
  descriptors_.push_back(KeptDescriptor{path, fd, writable, opened});
}

int StatusCache::TakeDescriptor(const std::string& path, bool writable) {
  if (descriptors_.empty()) return -1;
  auto it = std::find_if(descriptors_.begin(), descriptors_.end(),
                         [&](const KeptDescriptor& d) { return d.path == path && d.writable == writable; });
  if (it == descriptors_.end()) return -1;
  const KeptDescriptor kept = *it;
  descriptors_.erase(it);  // out of the list before the look, which may forget the path
  if (!StillNames(path, kept.st)) {
    ::close(kept.fd);
    return -1;
  }
  return kept.fd;
}

void StatusCache::Forget() {
  ClearEntries();
  for (const auto& [path, dir] : dirs_) {
    watches_.Remove(dir.wd, kStructure);
    if (dir.contents) watches_.Remove(dir.wd, kContents);
  }
  byWatch_.clear();
  dirs_.clear();
  unneeded_.clear();
}

int StatusCache::Look(const std::string& path, struct stat& st, bool follow) {
  return ::fstatat(AT_FDCWD, path.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int StatusCache::Unkept(const std::string& path, struct stat& st, bool follow) {
  vouchers_.unwatched = true;
  return Look(path, st, follow);
}

// An absolute path without empty, "." or ".." components and without a trailing slash: the text names the entry
// it is kept under and no other.
bool StatusCache::Canonical(std::string_view p) {
  if (p.size() < 2 || p[0] != '/' || p.back() == '/') return false;
  for (std::size_t i = 0; i < p.size();) {
    const std::size_t j = std::min(p.find('/', i + 1), p.size());
    const std::string_view comp = p.substr(i + 1, j - i - 1);
    if (comp.empty() || comp == "." || comp == "..") return false;
    i = j;
  }
  return true;
}

// The watched directory at path with every directory above it watched; nothing when one of them is missing, is a
// link, cannot be watched, or the limits are reached.
StatusCache::Dir* StatusCache::Chain(const std::string& path) {
  if (auto it = dirs_.find(path); it != dirs_.end()) return &it->second;
  if (!watches_.Ready()) return nullptr;
  if (path != "/") {
    const std::size_t slash = path.rfind('/');
    if (Chain(slash == 0 ? std::string("/") : path.substr(0, slash)) == nullptr) return nullptr;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  }
  if (dirs_.size() >= kMaxDirs) {
    Forget();
    return nullptr;
  }
  const int wd = watches_.Add(path, kStructure);
  if (wd < 0) return nullptr;
  if (byWatch_.count(wd) != 0) {  // the same directory under another path (a bind mount)
    watches_.Remove(wd, kStructure);
    return nullptr;
  }
  byWatch_.emplace(wd, path);
  Dir& dir = dirs_[path];
  dir.path = path;
  dir.wd = wd;
  return &dir;
}

void StatusCache::Heard(const struct inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    Forget();  // reports were lost
    return;
  }
  auto w = byWatch_.find(event.wd);
  if (w == byWatch_.end()) return;  // another's watch, or one given up already
  if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) ||
      (event.len == 0 && (event.mask & IN_ATTRIB))) {
    Forget();  // a directory on the way gone, or its access changed
    return;
  }
  if (event.len == 0 || !(event.mask & (kStructure | kContents))) return;
  const std::string& dir = w->second;
  std::string child = dir == "/" ? "/" : dir + "/";
  child += event.name;
  if (dirs_.count(child) != 0) {
    Forget();  // a directory on the way of what is kept
    return;
  }
  if (auto kept = entries_.find(child); kept != entries_.end()) {
    const bool file = IsFile(kept->second);
    entries_.erase(kept);
    ++vouchers_.changes;
    if (file) {
      if (auto d = dirs_.find(dir); d != dirs_.end() && --d->second.files == 0) Dropped(d->second);
    }
  }
  if (!descriptors_.empty()) CloseDescriptors(&child);
  if (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
    if (auto own = entries_.find(dir); own != entries_.end()) {  // its times and size moved on
      for (std::optional<Answer>* a : {&own->second.itself, &own->second.followed}) {
        if (*a && (*a)->timesCurrent) {
          (*a)->timesCurrent = false;
          ++vouchers_.changes;
        }
      }
    }
  }
}

}  // namespace platform::kernel
