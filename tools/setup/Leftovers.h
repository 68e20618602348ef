// What the first stage leaves on a prefix for the installer's time only, and gives back when the installer has
// ended: the media's drive letter (its link and its value under HKLM\Software\Wine\Drives, and that key when the
// mapping made it) and the copy of SETUP.LST in the Windows directory (or the file that was there before it).
//
// It also records what the installer makes without logging it, so that the installation's removal can take it
// back: the shared-file counts' key SharedDLLs, made when missing. When an installation completes, each log it
// placed gets a note that the key is the installation's (remove::kKeyMadeNote, LOGFORMAT.md); when it did not complete,
// the removal has run already and the key goes here, if it is empty. A key that was there before always stays.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/WinTypes.h"

namespace platform::kernel {
class Machine;
class PrefixLock;
}  // namespace platform::kernel

namespace tools::setup {

struct Leftovers {
  bool drivesKeyExisted = true;
  bool wineKeyExisted = true;  // HKLM\Software\Wine, which a mapping makes on a prefix that lacks it
  std::map<std::string, std::vector<platform::BYTE>> driveValuesBefore;  // the text values under Wine\Drives
  std::optional<std::string> setupListBefore;  // the contents of a SETUP.LST that was there before
  std::string linkedLetters;                   // the drive letters that had a link
  bool sharedCountsExisted = true;
  std::set<std::string> uninstallEntriesBefore;
};

// What is there before the preparation changes anything.
Leftovers NoteBeforePreparing(platform::kernel::Machine& machine);

// After the installer (and the removal it started) has ended, or after a preparation that failed half-way: gives
// back the media's drive and SETUP.LST, and takes care of the unlogged keys. Saves the registry. Lines for the
// user go to `report`; nothing here throws for what it cannot give back.
void GiveBack(platform::kernel::Machine& machine, const Leftovers& before, char mappedDrive,
              const std::function<void(const std::string&)>& report);

// The letter a preparation that failed half-way gave the media (linked now, not before), or 0.
char MappedSince(const platform::kernel::Machine& machine, const Leftovers& before);

// What a run keeps in the prefix lock's note while it runs, so that the next run can finish what a killed one
// left undone: the installation log still to be taken back (empty when none), then what to give back.
struct RunNote {
  std::string log;
  std::optional<Leftovers> before;
  char mappedDrive = 0;
};
std::string WriteRunNote(const RunNote& note);
// A note of one line (a log alone) is read as such; lines it does not know are passed over.
RunNote ReadRunNote(const std::string& text);

// Gives back at the end of the run, whichever way it ends: opens the prefix again once Wine has left it (the
// installer's hives are written by then) and calls GiveBack. What is given back then leaves the lock's note, so
// that only a run killed before it leaves the next run something to give back.
class GiveBackAtEnd {
 public:
  GiveBackAtEnd(std::filesystem::path prefix, Leftovers before, char mappedDrive,
                const platform::kernel::PrefixLock& lock, std::function<void(const std::string&)> report);
  ~GiveBackAtEnd();
  GiveBackAtEnd(const GiveBackAtEnd&) = delete;
  GiveBackAtEnd& operator=(const GiveBackAtEnd&) = delete;

 private:
  std::filesystem::path prefix_;
  Leftovers before_;
  char mappedDrive_;
  const platform::kernel::PrefixLock& lock_;
  std::function<void(const std::string&)> report_;
};

}  // namespace tools::setup
