// Wine as the peer of the uninstall entry: after a complete unattended installation of the sample distribution,
// Wine's own uninstaller lists the application. Skipped when Wine is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/Process.h"
#include "support/Files.h"
#include "support/FirstStagePrefix.h"
#include "support/HostLookup.h"
#include "support/OldCatalogue.h"
#include "support/Process.h"
#include "support/Programs.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using testsupport::SampleMediaDir;
using testsupport::SourceDir;

// Runs a program by its path with an argument vector (never a shell) in the prefix, its output into a file;
// its exit status.
int RunWine(const std::vector<std::string>& args, const fs::path& prefix, const fs::path& output) {
  testsupport::RunOptions options;
  options.env = {{"WINEPREFIX", prefix.string()},
                 {"WINEDEBUG", "-all"},
                 {"WINEDLLOVERRIDES", "mscoree,mshtml="}};  // no Mono or Gecko set-up while Wine adopts the prefix
  options.nullInput = true;
  options.out = testsupport::Sink::File;
  options.outFile = output;
  options.err = testsupport::Sink::Null;
  return testsupport::Execute(args, options).exitCode;
}

// Stops the prefix's Wine server, also when the test fails half-way, so that none stays on the prefix.
class WineServerStop {
 public:
  WineServerStop(fs::path prefix, fs::path output) : prefix_(std::move(prefix)), output_(std::move(output)) {}
  ~WineServerStop() { RunWine({testsupport::kWineServer.string(), "-k"}, prefix_, output_); }
  WineServerStop(const WineServerStop&) = delete;
  WineServerStop& operator=(const WineServerStop&) = delete;

 private:
  fs::path prefix_, output_;
};

TEST(UninstallEntry, WinesUninstallerListsTheInstalledApplication) {
  ML_REQUIRE_PEER(testsupport::HaveWine64(), "Wine's 64-bit loader /usr/lib/wine/wine64 is not installed");

  testsupport::TempDir root;
  const fs::path prefix = root.Path() / "prefix";
  const char* const log = R"(C:\users\tester\Temp\MLSETUP.LOG)";
  const char* const removal = R"(C:\windows\QLREMOVE.EXE)";
  {
    // The prefix as the first stage leaves it. A 64-bit prefix, which every Wine can run.
    testsupport::FirstStageOptions options;
    options.arch = platform::registry::Arch::Win64;
    options.log = log;
    options.removal = removal;
    platform::kernel::Machine machine = testsupport::PrepareFirstStagePrefix(prefix, options);
    // The older program's catalogue, which the demo's answers convert.
    testsupport::PlaceOldCatalogue(machine);
  }

  platform::kernel::HostCommand command;
  command.program = ML_INSTALL_EXE;
  command.args = {R"(D:\)", log, removal};
  command.setEnv = {{"WINEPREFIX", prefix.string()},
                    {"ML_RESPONSE_FILE", (SampleMediaDir() / "demo.responses").string()},
                    {"ML_TRANSCRIPT", (root.Path() / "transcript.ini").string()},
                    {"TMP", ""},
                    {"TEMP", ""}};
  ASSERT_EQ(platform::kernel::HostProcess::Start(command).Wait(), 6)
      << testsupport::ReadFile(root.Path() / "transcript.ini");

  const fs::path listing = root.Path() / "uninstaller.out";
  int status = -1;
  {
    WineServerStop stop(prefix, root.Path() / "wineserver.out");
    status = RunWine({testsupport::WineLoaderFor(prefix).string(), "uninstaller", "--list"}, prefix, listing);
  }
  EXPECT_EQ(status, 0);
  // One line per entry: its key, then its display name.
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadFile(listing));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "QLREMOVE #1|||Melodora32"), lines.end())
      << testsupport::ReadFile(listing);
}

}  // namespace
}  // namespace e2e
