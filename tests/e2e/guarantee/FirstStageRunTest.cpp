// melodora-setup run as a user runs it, on the sample distribution: it reports the outcome in one line, and when
// the installation ends early it returns only after the removal utility has taken the installation back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/Process.h"
#include "support/HostLookup.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

using testsupport::SampleMediaDir;
using testsupport::SourceDir;

// Installation logs anywhere on C: (the temporary one, or the one placed in the application's directory).
std::vector<fs::path> InstallationLogs(const fs::path& prefix) {
  std::vector<fs::path> logs;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(prefix / "drive_c", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".LOG") logs.push_back(it->path());
  return logs;
}

TEST(FirstStageRun, ReportsTheOutcomeAndReturnsWithThePrefixSettled) {
  struct Case {
    const char* name;
    const char* responses;
    int status;
    const char* line;
    bool logStays;
  } cases[] = {
      {"complete",
       "[Form frmWelcome]\nPress = cmdOK\n[Form frmBegin]\nPress = picInstall\n"
       "[Rule MsgBox]\nTextLike = Do you want to convert*\nAnswer = No\n"
       "[Rule MsgBox]\nTextLike = *\nAnswer = OK\n",
       0, "melodora-setup: the installation is complete.", true},
      {"left during copying",
       "[Form frmWelcome]\nPress = cmdOK\n[Form frmBegin]\nPress = picInstall\n"
       "[Rule MsgBox]\nTextLike = Do you want to convert*\nAnswer = No\n"
       "[Watch frmCopy]\nAfterEvents = 2\nPress = cmdExit\n"
       "[Rule MsgBox]\nTextLike = *Are you sure*\nAnswer = Yes\n[Rule MsgBox]\nTextLike = *\nAnswer = OK\n",
       3, "melodora-setup: the installation was cancelled; its changes were taken back", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir root;
    std::ofstream(root / "answers.ini") << c.responses;
    const fs::path output = root / "output.txt";
    platform::kernel::HostCommand command;
    command.program = ML_SETUP_EXE;
    command.args = {"--prefix", (root / "prefix").string(), "--responses", (root / "answers.ini").string(),
                    SampleMediaDir().string()};
    // The program's messages go to its standard error, which it inherits: point ours at a file meanwhile.
    const int saved = ::dup(2);
    const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, 2);
    ::close(file);
    int status = -1;
    {
      platform::kernel::HostProcess setup = platform::kernel::HostProcess::Start(command);
      ::dup2(saved, 2);
      ::close(saved);
      status = setup.Wait();
    }
    EXPECT_EQ(status, c.status);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(std::string(c.line) + "\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("the media directory is drive D:"), std::string::npos) << text.str();
    EXPECT_EQ(InstallationLogs(root / "prefix").size(), c.logStays ? 1u : 0u);
    // The placed removal utility stays for the uninstall entry, or has removed itself with the installation.
    EXPECT_EQ(fs::exists(root / "prefix" / "drive_c" / "windows" / "QLREMOVE.EXE"), c.logStays);
    // What was the installer's for its run only is given back either way.
    EXPECT_FALSE(fs::exists(root / "prefix" / "drive_c" / "windows" / "SETUP.LST"));
    EXPECT_FALSE(fs::is_symlink(root / "prefix" / "dosdevices" / "d:"));
  }
}

}  // namespace
