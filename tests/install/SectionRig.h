// A setup object at the point where files are counted and copied: captions and directories set, SETUP.LST in the
// Windows directory, logging started, and the temporary copy directory chosen.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/LogActions.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "install/InstallForms.h"
#include "platform/kernel/Machine.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "support/ExitCode.h"
#include "support/SetupHarness.h"

namespace sectiontest {

namespace tk = platform::toolkit;

inline constexpr const char* kList = "C:\\windows\\SETUP.LST";
inline constexpr const char* kLog = "C:\\windows\\install.log";

struct SectionRig {
  explicit SectionRig(bool fLogging = true) {
    common::Setup& s = h.setup;
    s.strWinDir = "C:\\windows\\";
    s.strWinSysDir = "C:\\windows\\system32\\";
    s.strSetupListPath = kList;
    s.strDestinationDir = "C:\\App\\";
    s.strMediaDir = "C:\\media\\";
    s.strAppName = "Melodora32";
    s.strSetupCaption = "Melodora32 Setup";
    s.strMessageCaption = "Setup Message";
    s.strTempCopyDir = "C:\\windows\\temp\\";
    s.intCurrentDisk = 1;
    h.WriteFile("C:\\windows\\temp\\keep", "");
    if (fLogging) {
      h.WriteFile(kLog, "");
      common::StartLogging(s, kLog);
    }
  }

  // SETUP.LST with the sections given (each "[Name]\n" and "FileN=..." lines, LF or CR LF).
  void WriteList(std::string_view text) { h.WriteFile(kList, text); }

  std::vector<platform::support::LogAction> Actions() const {
    return platform::support::LogReader::ReadFile(h.Host(kLog).string()).actions;
  }
  std::vector<platform::support::LogMessage> Messages() const {
    return platform::support::LogReader::ReadFile(h.Host(kLog).string()).messages;
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : h.Boxes()) texts.push_back(box.text);
    return texts;
  }

  install::CopyForm& Copy() { return h.setup.installForms->frmCopy; }

  testsupport::SetupHarness h;
};

using testsupport::ExitCodeOf;

inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace sectiontest
