// Wine's own uninstaller removes the installation: `wine uninstaller --remove 'QLREMOVE #1'` starts the removal
// utility while Wine runs on the prefix; it finishes once Wine has left, and the prefix is then as it was before
// the installation, but for the system files that stay by rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PrefixSnapshot.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "support/HostLookup.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> WineEnv(const fs::path& prefix) {
  return {{"WINEPREFIX", prefix.string()},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
          {"DISPLAY", ""}};
}

class ServerStop {
 public:
  explicit ServerStop(fs::path prefix) : prefix_(std::move(prefix)) {}
  ~ServerStop() { testsupport::RunProgram({testsupport::kWineServer.string(), "-k"}, WineEnv(prefix_)); }
  ServerStop(const ServerStop&) = delete;
  ServerStop& operator=(const ServerStop&) = delete;

 private:
  fs::path prefix_;
};

TEST(WineUninstaller, RemovesTheInstallationAndLeavesThePrefixAsItWas) {
  ML_REQUIRE_PEER(testsupport::HaveWine32(), "Wine's 32-bit loader (Debian wine32) is not installed");
  const auto booted = testsupport::TemplatePrefix("win32");
  ML_REQUIRE_PEER(booted.has_value(), "Wine could not boot a win32 prefix");

  testsupport::TempDir root;
  const fs::path prefix = root.Path() / "prefix";
  testsupport::CopyPrefix(*booted, prefix);
  ServerStop stop(prefix);
  const guarantee::Snapshot before = guarantee::TakeSnapshot(prefix);

  auto env = WineEnv(prefix);
  ASSERT_EQ(testsupport::RunProgram({ML_SETUP_EXE, "--unattended", testsupport::SampleMediaDir().string()}, env), 0);

  const guarantee::Snapshot installed = guarantee::TakeSnapshot(prefix);
  // The system files the installation logged stay by rule.
  std::vector<std::string> stay;
  {
    platform::kernel::Machine machine = platform::kernel::Machine::Open(prefix);
    const fs::path log = machine.HostPath("C:\\Program Files\\Melodora32\\QLREMOVE.LOG");
    for (const auto& a : platform::support::LogReader::ReadFile(log.string()).actions) {
      const auto values = platform::support::ParseActionData(a.data);
      if (a.key != "SystemFile" || !values || values->size() != 1) continue;
      const auto r = machine.Resolve(values->front());
      if (r.ok()) stay.push_back("F " + fs::relative(r.host, prefix).string());
    }
  }

  std::ofstream(root.Path() / "yes.responses") << "[Rule MsgBox]\nTextLike = *\nAnswer = Yes\n";
  env.emplace_back("ML_RESPONSE_FILE", (root.Path() / "yes.responses").string());
  ASSERT_EQ(testsupport::RunProgram({testsupport::kWine32.string(), "uninstaller", "--remove", "QLREMOVE #1"}, env), 0);
  // Wine's uninstaller does not wait for a host program; the removal utility removes itself when it is done.
  const fs::path placed = prefix / "drive_c" / "windows" / "QLREMOVE.EXE";
  for (int i = 0; i < 1200 && fs::exists(placed); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(fs::exists(placed)) << "the removal did not finish within two minutes";
  testsupport::RunProgram({testsupport::kWineServer.string(), "-w"}, WineEnv(prefix));

  // Wine rewrites some of its own keys whenever it starts (network cards, driver dates): only what the
  // installation touched is compared, and each of those must be as it was before.
  const guarantee::Snapshot after = guarantee::TakeSnapshot(prefix);
  auto state = [](const guarantee::Snapshot& s, const std::string& entry) {
    const auto it = s.find(entry);
    return it == s.end() ? std::string("(none)") : it->second;
  };
  std::set<std::string> touched;
  for (const auto* s : {&before, &installed})
    for (const auto& [entry, value] : *s)
      if (state(before, entry) != state(installed, entry)) touched.insert(entry);
  ASSERT_FALSE(touched.empty()) << "the installation changed nothing";
  std::vector<std::string> left;
  for (const std::string& entry : touched)
    if (std::find(stay.begin(), stay.end(), entry) == stay.end() && state(after, entry) != state(before, entry))
      left.push_back(entry + ": " + state(before, entry) + " -> " + state(after, entry));
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
