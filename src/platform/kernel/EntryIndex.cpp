/*
 * Finds which entry of a host directory a Windows name means, ignoring case and accepting short
 * aliases. Find tries the exact name first, then takes in waiting watch reports, and only then
 * consults the directory's index, which Read fills and Lookup searches. Names reported by a watch
 * (Heard) and names about to be made (NoteMade) both enter through Add. dirs_ and byWatch_ must
 * stay in step, so indexes leave only through Erase. Each name added to a kept index and each
 * index dropped moves vouchers_.changes on.
 */
#include "platform/kernel/EntryIndex.h"

#include <dirent.h>

#include <algorithm>
#include <ctime>

#include "platform/base/Text.h"
#include "platform/kernel/Paths.h"

namespace platform::kernel {
namespace fs = std::filesystem;

// The duplicate test compares exact bytes, so "Readme" and "README" are both kept, under one hash.
// Slots are never freed singly, so a free slot reliably ends a probe.
void FoldedNames::Add(std::string_view name) {
  const std::string folded = text::ToLower(name);
  const std::uint32_t hash = Hash(folded);
  if (slots_.empty()) Grow();
  for (std::size_t i = Probe(hash); slots_[i].at != kFree; i = Next(i)) {
    if (slots_[i].hash == hash && NameAt(slots_[i].at) == name) return;
  }
  // Keeps the table at most 70% full, so that every probe meets a free slot. With 16 slots the
  // 11th name fits (110 <= 112), while the 12th (120 > 112) doubles the table to 32.
  if ((count_ + 1) * 10 > slots_.size() * 7) Grow();
  // The slot holds an offset rather than a pointer, because names_ may move its buffer as it
  // grows.
  const std::uint32_t at = static_cast<std::uint32_t>(names_.size());
  names_.append(name);
  names_.push_back('\0');
  for (std::size_t i = Probe(hash);; i = Next(i)) {
    if (slots_[i].at == kFree) {
      slots_[i] = Slot{hash, at};
      break;
    }
  }
  ++count_;
}

// The argument must already be folded. Equal hashes only suggest a match, so each such name is
// folded and compared before it counts.
std::vector<std::string> FoldedNames::Matching(const std::string& folded) const {
  std::vector<std::string> out;
  if (slots_.empty()) return out;
  const std::uint32_t hash = Hash(folded);
  for (std::size_t i = Probe(hash); slots_[i].at != kFree; i = Next(i)) {
    if (slots_[i].hash != hash) continue;
    const std::string_view name = NameAt(slots_[i].at);
    if (text::ToLower(name) == folded) out.emplace_back(name);
  }
  return out;
}

// The size must be a power of two, since Probe and Next mask with size - 1, and must exceed the
// number of names or the search for a free slot would not end. The stored hashes spare folding the
// names again.
void FoldedNames::Rebuild(std::size_t size) {
  std::vector<Slot> old(size);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.at == kFree) continue;
    std::size_t i = Probe(slot.hash);
    while (slots_[i].at != kFree) i = Next(i);
    slots_[i] = slot;
  }
}

EntryIndex::EntryIndex(StatusCache& statuses, Watches& watches, Vouchers& vouchers)
    : statuses_(statuses), watches_(watches), vouchers_(vouchers) {
  watches_.Listen([this](const struct inotify_event& event) { Heard(event); });
}

std::optional<std::string> EntryIndex::Find(const fs::path& dir, const std::string& name,
                                            std::optional<bool>* isDirectory, bool missingAsWritten,
                                            const struct stat* dirStat) {
  struct stat st {};
  const fs::path asWritten = dir / name;
  if (!missingAsWritten && statuses_.Stat(asWritten.native(), st, true, false) == 0) {
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return name;
  }
  // Reports may add names or erase indexes, so they are taken in before an iterator into dirs_ is
  // obtained.
  watches_.Drain();
  const std::string key = dir.string();
  auto it = dirs_.find(key);
  if (it != dirs_.end() && it->second.wd >= 0) {
    // A watched index knows every name made since it was read: a name it lacks is missing. Only a directory
    // put in its place under the same path (a parent renamed) is not reported by the watch itself.
    struct stat now {};
    // If this stat fails, dirStat stays null and the index is dropped, as it is when another
    // directory is found there.
    if (dirStat == nullptr && statuses_.Stat(dir.native(), now, true, false) == 0) dirStat = &now;
    if (dirStat != nullptr && it->second.dir.SameInode(*dirStat)) {
      it->second.lastUse = ++uses_;
      return Lookup(it->second, dir, name);
    }
    Erase(it);
    it = dirs_.end();
  }
  if (statuses_.Stat(asWritten.native(), st, false, false) == 0) {  // a dangling link is still an entry
    if (isDirectory) *isDirectory = false;
    return name;
  }
  auto ds = DirectoryStat::Of(dir);
  if (!ds) {
    vouchers_.unwatched = true;
    return std::nullopt;
  }
  if (it != dirs_.end() && !it->second.dir.SameDirectory(*ds)) {
    Erase(it);
    it = dirs_.end();
  }
  if (it == dirs_.end()) {
    it = Read(key, dir, *ds);
    if (it == dirs_.end() || it->second.wd < 0) vouchers_.unwatched = true;
    if (it == dirs_.end()) return std::nullopt;
    return Lookup(it->second, dir, name);
  }
  vouchers_.unwatched = true;  // an index no watch vouches for
  it->second.lastUse = ++uses_;
  // A hit needs no check of the index's age, because Lookup stats the entry before answering. Only
  // a miss depends on how fresh the index is.
  if (auto found = Lookup(it->second, dir, name)) return found;
  const Index& index = it->second;
  if (index.quiet && SameTime(index.dir.mtime, ds->mtime)) return std::nullopt;
  if (index.byName.Count() >= kSmallDirectory && SteadyClock::now() - index.readAt < kRereadInterval)
    return std::nullopt;
  it = Read(key, dir, *ds);
  if (it == dirs_.end()) return std::nullopt;
  return Lookup(it->second, dir, name);
}

// Without an index there is nothing to update, since a later Read lists the directory itself. A
// name noted but never made does no harm: Lookup finds no such entry on the host and passes over
// it.
void EntryIndex::NoteMade(const fs::path& dir, const std::string& name) {
  auto it = dirs_.find(dir.string());
  if (it == dirs_.end()) return;
  Add(it->second, name);
}

void EntryIndex::Erase(Indexes::iterator it) {
  ++vouchers_.changes;
  // Two paths to one directory share a watch number, so the watch is given up only when the last
  // path indexed under it goes.
  if (const int wd = it->second.wd; wd >= 0) {
    auto& keys = byWatch_[wd];
    std::erase(keys, it->first);
    if (keys.empty()) {
      byWatch_.erase(wd);
      watches_.Remove(wd, kReports);
    }
  }
  dirs_.erase(it);
}

// A watch on dir, made before the directory is read so that nothing made meanwhile is missed; -1 where the
// host has none to give (the index then follows the directory's time instead).
int EntryIndex::Watch(const fs::path& dir, const std::string& key) {
  if (!watches_.Ready()) return -1;
  const int wd = watches_.Add(dir, kReports);
  if (wd < 0) return -1;
  byWatch_[wd].push_back(key);
  return wd;
}

// Takes in what the watches report: names made go into their indexes; an index whose directory went, or every
// index when reports were lost, is forgotten.
void EntryIndex::Heard(const struct inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    Forget();
    return;
  }
  auto w = byWatch_.find(event.wd);
  if (w == byWatch_.end()) return;
  // A copy, because Erase shortens this list and may remove it from byWatch_ during the loop.
  const std::vector<std::string> keys = w->second;
  for (const std::string& key : keys) {
    auto it = dirs_.find(key);
    if (it == dirs_.end()) continue;
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      Erase(it);
    } else if (event.len > 0 && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      Add(it->second, std::string(event.name));
    }
  }
}

void EntryIndex::AddAlias(Names& byAlias, const std::string& entry) {
  // A name that is itself a valid short name is found through byName and needs no alias. Several
  // entries may share an alias, hence a list.
  if (!IsValidShortName(entry)) byAlias[text::ToLower(ShortNameFor(entry))].push_back(entry);
}

void EntryIndex::Add(Index& index, const std::string& entry) {
  const std::size_t before = index.byName.Count();
  index.byName.Add(entry);
  // An unchanged count means the name was known already. A name noted by NoteMade and later
  // reported by the watch therefore counts as one change and gets one alias entry.
  if (index.byName.Count() == before) return;
  ++vouchers_.changes;
  if (index.byAlias) AddAlias(*index.byAlias, entry);
}

// The first in sorted order of the candidates that still exist; the others are dropped.
std::optional<std::string> EntryIndex::FirstExisting(std::vector<std::string>& candidates, const fs::path& dir) {
  struct stat st {};
  std::erase_if(candidates,
                [&](const std::string& c) { return statuses_.Stat((dir / c).native(), st, false, false) != 0; });
  if (candidates.empty()) return std::nullopt;
  // Makes the choice independent of the order in which the host lists entries: of "FOO" and "foo",
  // "FOO" wins because capitals sort first.
  return *std::min_element(candidates.begin(), candidates.end());
}

// An existing entry equal without case wins over an alias. The alias table is built from all of
// byName when first needed, and Add keeps it complete from then on.
std::optional<std::string> EntryIndex::Lookup(Index& index, const fs::path& dir, const std::string& name) {
  const std::string folded = text::ToLower(name);
  std::vector<std::string> candidates = index.byName.Matching(folded);
  if (auto found = FirstExisting(candidates, dir)) return found;
  if (name.find('~') == std::string::npos || !IsValidShortName(name)) return std::nullopt;
  if (!index.byAlias) {
    index.byAlias.emplace();
    index.byName.ForEach([&](std::string_view e) { AddAlias(*index.byAlias, std::string(e)); });
  }
  if (auto it = index.byAlias->find(folded); it != index.byAlias->end()) return FirstExisting(it->second, dir);
  return std::nullopt;
}

EntryIndex::Indexes::iterator EntryIndex::Read(const std::string& key, const fs::path& dir, const DirectoryStat& ds) {
  // The old index must go first, because the emplace at the end would not replace an entry under
  // the same key.
  if (auto old = dirs_.find(key); old != dirs_.end()) Erase(old);
  if (dirs_.size() >= kMaxDirectories) {
    auto oldest = std::min_element(dirs_.begin(), dirs_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    Erase(oldest);
  }
  // The directory's time is taken before it is read, so a change while reading shows as a later time.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int wd = Watch(dir, key);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (wd >= 0) {
      // Watch has already entered the key in byWatch_. A placeholder index lets Erase undo that
      // and give up the watch in the usual way.
      Index dropped;
      dropped.wd = wd;
      Erase(dirs_.emplace(key, std::move(dropped)).first);
    }
    return dirs_.end();
  }
  Index index;
  index.dir = ds;
  // For a directory changed at 100.5 s, a reading at 101.4 s is not quiet and one at 101.5 s is.
  // Find later trusts a miss on an unchanged time only if this is set.
  index.quiet = QuietSince(ds.mtime, now);
  index.readAt = SteadyClock::now();
  index.lastUse = ++uses_;
  index.wd = wd;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    index.byName.Add(entry);
  }
  ::closedir(d);
  return dirs_.emplace(key, std::move(index)).first;
}

}  // namespace platform::kernel
