// The main sequence's space check and file stages in whole runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/DriverRig.h"
#include "driver/Run.h"
#include "install/InstallForms.h"
#include "support/Files.h"

namespace drivertest {
namespace {

const char* const kLog = R"(C:\windows\temp.log)";
const char* const kRemoval = R"(C:\windows\qlremove.exe)";

void PrepareRun(Rig& rig) {
  rig.WriteFile(R"(C:\windows\SETUP.LST)",
                "[Setup]\r\nTitle=Melodora32\r\nAppExe=Melodora32.exe\r\nDefaultDir=C:\\Melodora32\r\n"
                "[Files]\r\nFile1=1,,app.txt,app.txt,$(AppPath),,,12/1/1997,100000\r\n"
                "[AppFiles]\r\nFile1=1,,Melodora32.exe,Melodora32.exe,$(AppPath),,,12/1/1997,10\r\n");
  rig.WriteFile(R"(C:\media\app.txt)", "the application's data");
  rig.WriteFile(R"(C:\media\Melodora32.exe)", "MZ");
  rig.WriteFile(kLog, "");
  rig.PlaceRecordingProgram(kRemoval);
  rig.setup.strCommandLine = driver::JoinCommandLine({R"(C:\media)", kLog, kRemoval});
}

bool Press(Rig& rig, tk::Form& form, const char* control) {
  return rig.toolkit.User().Perform(form, tk::Action{tk::Action::Kind::Press, control, {}}).empty();
}

TEST(FileStages, ChangeDriveReturnsToTheBeginDialogAndTheSpaceIsCountedAgain) {
  Rig rig;
  PrepareRun(rig);
  rig.disks->Set('C', 50000, 4096);  // too little for the 100000-byte file
  rig.answers.When("Do you want to convert an existing Melodora", {tk::IDNO});
  std::vector<std::string> shown;
  int intSpaceDialogs = 0;
  rig.answers.onModal = [&](tk::Form& form) {
    shown.push_back(form.Name());
    if (form.Name() == "frmWelcome") return Press(rig, form, "cmdOK");
    if (form.Name() == "frmBegin") return Press(rig, form, "picInstall");
    if (form.Name() == "frmDskSpace") return Press(rig, form, ++intSpaceDialogs == 1 ? "cmdChgDrv" : "cmdInstall");
    return false;
  };

  // Each update of the bar erases the one before: the texts are taken as they are shown, at every DoEvents (the
  // copy lets events through after each file).
  struct ProgressWatch : tk::Observer {
    const tk::PictureBox& pic;
    std::uint64_t seen;
    std::vector<std::string> texts;
    explicit ProgressWatch(const tk::PictureBox& box) : pic(box), seen(box.DrawingGeneration()) {}
    void EventsProcessed() override {
      if (pic.DrawingGeneration() == seen) return;
      seen = pic.DrawingGeneration();
      if (!pic.LastText().empty()) texts.push_back(pic.LastText());
    }
  } progress(rig.setup.installForms->frmCopy.picStatus);
  rig.toolkit.AddObserver(progress);

  EXPECT_EQ(driver::RunSetup(rig.setup, [](const std::string&) {}), 6);
  rig.toolkit.RemoveObserver(progress);
  EXPECT_EQ(shown, (std::vector<std::string>{"frmWelcome", "frmBegin", "frmDskSpace", "frmBegin", "frmDskSpace"}));
  // Counted afresh after the change, not added to the first count.
  EXPECT_EQ(rig.setup.diskSpace.lngBytesTotal, 102400 + 4096);
  EXPECT_EQ(rig.setup.diskSpace.strDriveLetters, "C");
  EXPECT_EQ(testsupport::ReadFile(rig.Host(R"(C:\Melodora32\app.txt)")), "the application's data");
  EXPECT_EQ(rig.setup.strAppExeDir, R"(C:\Melodora32\)");

  // The bar shows each file's share of the new count, held short of the end while files are copied, and ends at
  // exactly 100 %, which the box then shows alone; the window is gone afterwards.
  install::CopyForm& frmCopy = rig.setup.installForms->frmCopy;
  EXPECT_EQ(progress.texts, (std::vector<std::string>{"96%", "99%"}));
  std::vector<std::string> texts;
  for (const tk::DrawOp& op : frmCopy.picStatus.Drawing()) {
    if (op.kind == tk::DrawOp::Kind::Text) texts.push_back(op.text);
  }
  EXPECT_EQ(texts, std::vector<std::string>{"100%"});
  EXPECT_FALSE(frmCopy.Loaded());
  EXPECT_EQ(rig.setup.busyCursor.intBusyCount, 0);
}

}  // namespace
}  // namespace drivertest
