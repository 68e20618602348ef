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
}

namespace tools::setup {

struct Leftovers {
  bool drivesKeyExisted = true;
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

// Gives back at the end of the run, whichever way it ends: opens the prefix again once Wine has left it (the
// installer's hives are written by then) and calls GiveBack.
class GiveBackAtEnd {
 public:
  GiveBackAtEnd(std::filesystem::path prefix, Leftovers before, char mappedDrive,
                std::function<void(const std::string&)> report);
  ~GiveBackAtEnd();
  GiveBackAtEnd(const GiveBackAtEnd&) = delete;
  GiveBackAtEnd& operator=(const GiveBackAtEnd&) = delete;

 private:
  std::filesystem::path prefix_;
  Leftovers before_;
  char mappedDrive_;
  std::function<void(const std::string&)> report_;
};

}  // namespace tools::setup
