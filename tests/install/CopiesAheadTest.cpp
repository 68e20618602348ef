// The copies the section installer has made ahead of the files after the current one: they never outlive a prompt
// or the end of the run, and what a run installs, logs and shows is the same with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "install/SectionRig.h"
#include "install/Sections.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/version/Version.h"
#include "support/OpenFiles.h"
#include "support/RegistryValues.h"

namespace sectiontest {
namespace {

namespace fs = std::filesystem;
using common::LoadMessageText;
using platform::support::LogActionState;

// What was pending ahead, and left unnamed, each time a box was answered (the copies go before it is shown).
class BoxWatch : public tk::Observer {
 public:
  explicit BoxWatch(SectionRig& rig) : rig_(rig) { rig_.h.toolkit.AddObserver(*this); }
  ~BoxWatch() override { rig_.h.toolkit.RemoveObserver(*this); }
  BoxWatch(const BoxWatch&) = delete;
  BoxWatch& operator=(const BoxWatch&) = delete;
  void MessageBoxAnswered(const tk::MessageBoxRequest&, int, bool) override {
    pending.push_back(rig_.h.setup.version.CopiesAheadPending() +
                      static_cast<std::size_t>(testsupport::UnnamedFilesOpen()));
  }
  std::vector<std::size_t> pending;

 private:
  SectionRig& rig_;
};

// Files one.txt .. N.txt of a fixed disk, in one section into C:\App; with a missing source for line 2 when asked.
void WriteSection(SectionRig& rig, int intFiles, bool fSecondMissing) {
  std::string list = "[Files]\r\n";
  for (int i = 1; i <= intFiles; ++i) {
    const std::string name = std::to_string(i) + ".txt";
    if (!(fSecondMissing && i == 2)) rig.h.WriteFile("C:\\media\\" + name, "data of " + name);
    list += "File" + std::to_string(i) + "=1,," + name + "," + name + ",C:\\App,,,12/1/1997,8\r\n";
  }
  rig.WriteList(list);
  rig.h.WriteFile("C:\\App\\keep", "");  // the destination directory exists before the section, as copies need
}

std::vector<std::string> AppNames(SectionRig& rig) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(rig.h.Host("C:\\App"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CopiesAhead, AWholeSectionIsInstalledAndLoggedAsEver) {
  // The Windows 95 family asks for short names through the empty file under each name, and copies nothing ahead.
  for (const char* strWindows : {"win7", "win95"}) {
    SCOPED_TRACE(strWindows);
    SectionRig rig;
    testsupport::SetWineVersion(rig.h.machine.Reg(), strWindows);
    WriteSection(rig, 12, false);
    install::InstallFileSection(rig.h.setup, "Files");
    EXPECT_TRUE(rig.h.Boxes().empty());
    for (int i = 1; i <= 12; ++i) {
      const std::string name = std::to_string(i) + ".txt";
      EXPECT_EQ(rig.h.ReadFile("C:\\App\\" + name), "data of " + name);
    }
    std::vector<std::string> committed;
    for (const auto& a : rig.Actions()) {
      if (a.key == "PrivateFile" && a.state == LogActionState::Committed) committed.push_back(a.data);
    }
    ASSERT_EQ(committed.size(), 12u);
    EXPECT_EQ(committed.back(), "\"C:\\App\\12.txt\"");
    EXPECT_EQ(AppNames(rig).size(), 13u);
    EXPECT_EQ(rig.h.setup.version.CopiesAheadPending(), 0u);
    EXPECT_EQ(testsupport::UnnamedFilesOpen(), 0);
  }
}

TEST(CopiesAhead, APromptDropsEveryCopyMadeAheadAndTheRestIsStillInstalled) {
  SectionRig rig;
  WriteSection(rig, 6, true);
  BoxWatch watch(rig);
  rig.h.driver.Answer(tk::IDIGNORE);  // the missing source of line 2 is passed over
  install::InstallFileSection(rig.h.setup, "Files");

  ASSERT_EQ(rig.BoxTexts().size(), 1u);
  EXPECT_TRUE(Contains(rig.BoxTexts().front(), LoadMessageText(403)));
  EXPECT_EQ(watch.pending, std::vector<std::size_t>{0});
  EXPECT_FALSE(rig.h.Exists("C:\\App\\2.txt"));
  for (int i : {1, 3, 4, 5, 6}) {
    const std::string name = std::to_string(i) + ".txt";
    EXPECT_EQ(rig.h.ReadFile("C:\\App\\" + name), "data of " + name);
  }
}

TEST(CopiesAhead, LeavingTheRunLeavesNoCopyMadeAhead) {
  SectionRig rig;
  WriteSection(rig, 8, false);
  install::ShowCopyWindow(rig.h.setup);
  bool fPressed = false;
  rig.h.driver.OnEvents([&](tk::UserInput& user) {
    if (fPressed) return;
    fPressed = true;
    user.Click(rig.Copy().cmdExit);
  });
  rig.h.driver.Answer(tk::IDYES);
  BoxWatch watch(rig);

  EXPECT_EQ(ExitCodeOf([&] { install::InstallFileSection(rig.h.setup, "Files"); }), common::kExitUserLeft);
  EXPECT_EQ(AppNames(rig), (std::vector<std::string>{"1.txt", "keep"}));
  ASSERT_FALSE(watch.pending.empty());
  EXPECT_EQ(watch.pending.front(), 0u);
  EXPECT_EQ(rig.h.setup.version.CopiesAheadPending(), 0u);
  EXPECT_EQ(testsupport::UnnamedFilesOpen(), 0);
}

}  // namespace
}  // namespace sectiontest
