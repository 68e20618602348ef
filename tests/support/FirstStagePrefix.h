// A prefix as the first stage leaves it for the installer: a minimal prefix for user "tester", the sample
// distribution on the CD-ROM drive D:, SETUP.LST in the Windows directory, the empty temporary log and a stand-in
// for the removal utility, each where the test's command line names them.
#pragma once

#include <filesystem>
#include <string>

#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/registry/Registry.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/Programs.h"

namespace testsupport {

struct FirstStageOptions {
  platform::registry::Arch arch = platform::registry::Arch::Win32;
  bool setupList = true;
  std::string log;                // the empty temporary log's Windows path; empty: none
  std::string removal;            // the removal utility's Windows path; empty: none
  bool recordingRemoval = false;  // the removal utility records its arguments; else it does nothing
};

// Makes the prefix and leaves it so; the machine over it, for placing more.
inline platform::kernel::Machine PrepareFirstStagePrefix(const std::filesystem::path& prefix,
                                                         const FirstStageOptions& options) {
  platform::kernel::PrefixOptions prefixOptions;
  prefixOptions.arch = options.arch;
  prefixOptions.userName = "tester";
  platform::kernel::CreatePrefix(prefix, prefixOptions);
  platform::kernel::Machine machine = platform::kernel::Machine::Open(prefix);
  machine.MapDrive('D', SampleMediaDir(), platform::kernel::DRIVE_CDROM);
  machine.SaveRegistry();
  const auto host = [&machine](const std::string& windowsPath) {
    return machine.HostPath(windowsPath, platform::kernel::Existence::Any);
  };
  if (options.setupList) std::filesystem::copy_file(SampleMediaDir() / "SETUP.LST", host(R"(C:\windows\SETUP.LST)"));
  if (!options.log.empty()) WriteFile(host(options.log), "");
  if (!options.removal.empty()) {
    if (options.recordingRemoval) {
      WriteRecordingProgram(host(options.removal));
    } else {
      WriteScript(host(options.removal), "exit 0\n");
    }
  }
  return machine;
}

// Media the first stage is handed, made under `root`: a directory with a subdirectory and a setup list (its name as
// given, to try the first stage's matching of it), and a stand-in for the built removal utility beside it.
struct FirstStageMedia {
  std::filesystem::path dir;
  std::filesystem::path program;
};

inline FirstStageMedia MakeMedia(const std::filesystem::path& root, const std::string& listName = "SETUP.LST") {
  FirstStageMedia m{root / "media", root / "qlremove-built"};
  std::filesystem::create_directories(m.dir / "sub");
  WriteFile(m.dir / listName, "[Setup]\r\nTitle=Melodora32\r\n");
  WriteFile(m.program, "#!/bin/sh\nexit 0\n");
  return m;
}

}  // namespace testsupport
