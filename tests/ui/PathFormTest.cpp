/*
 * Plays a scripted user against the path dialog and checks what the dialog leaves in the installer
 * context: its result, the destination directory and the busy count. Form handlers and box answers
 * are queued first, then ShowPathDialog uses them up in that order, and the final expectations run
 * after it has returned. The load test calls Load and Unload itself, because it looks at the state
 * in which the dialog opens.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/runtime/Files.h"
#include "ui/PathForm.h"

namespace uitest {
namespace {

class PathFormTest : public UiTest {
 protected:
  void SetUp() override {
    setup.strSetupCaption = "Melodora32 Setup";
    setup.strWinDir = "C:\\windows\\";
    // Writing the two files also makes C:\data and C:\data\sub exist, which the tests use as
    // directories.
    h.WriteFile("C:\\data\\file.txt", "contents");
    h.WriteFile("C:\\data\\sub\\inner.txt", "x");
  }
  // The base class members are built before this one, so forms is already bound here.
  ui::PathForm& frm = forms.frmPath;
};

using Answers = std::vector<int>;

TEST_F(PathFormTest, OkValidatesAsksBeforeANewDirectoryAndHandsThePathBack) {
  const std::string kCreate =
      "The destination directory:\n\nC:\\New\\\n\ndoes not exist.  Do you want the directory to be created?";
  struct Case {
    const char* what;
    std::string destination;  // before the dialog
    std::string typed;
    Answers answers;       // to the boxes that OK shows
    std::string firstBox;  // the text of the first box, or "" for none
    bool accepted;         // OK closed the dialog
    std::string result;    // strDestinationDir afterwards
  };
  // Every refusal leaves the old destination as it was. The unchanged destination is recognised
  // whatever its case, so no box asks about creating it. The result still takes the typed
  // spelling, with the drive letter in upper case and a closing backslash: c:\planned becomes
  // C:\planned\.
  const Case cases[] = {
      {"an existing directory", "C:\\Old\\", "C:\\data", {}, "", true, "C:\\data\\"},
      {"a new directory, created later", "C:\\Old\\", "C:\\New", {tk::IDYES}, kCreate, true, "C:\\New\\"},
      {"a new directory, declined", "C:\\Old\\", "C:\\New", {tk::IDNO}, kCreate, false, "C:\\Old\\"},
      {"the unchanged destination that does not exist yet",
       "C:\\Planned\\",
       "c:\\planned",
       {},
       "",
       true,
       "C:\\planned\\"},
      {"no drive", "C:\\Old\\", "apps", {tk::IDOK}, "The specified directory:\n\napps\n\n", false, "C:\\Old\\"},
      {"a single leading backslash",
       "C:\\Old\\",
       "\\apps",
       {tk::IDOK},
       "The specified directory:\n\n\\apps\n\n",
       false,
       "C:\\Old\\"},
      {"a file",
       "C:\\Old\\",
       "C:\\data\\file.txt",
       {tk::IDOK},
       "The specified directory:\n\nC:\\data\\file.txt",
       false,
       "C:\\Old\\"},
      {"a path that cannot be parsed or entered",
       "C:\\Old\\",
       "C:\\a|b",
       {tk::IDOK},
       "The specified directory:\n\nC:\\a|b",
       false,
       "C:\\Old\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A harness for each case keeps queued answers, recorded boxes and the destination from
    // reaching the next one.
    testsupport::SetupHarness run;
    run.setup.strSetupCaption = "Melodora32 Setup";
    run.setup.strDestinationDir = c.destination;
    run.WriteFile("C:\\data\\file.txt", "contents");
    ui::PathForm& f = run.setup.forms->frmPath;
    bool keptOpen = false;
    bool focusInText = false;
    run.driver.OnForm("frmPath", [&](tk::Form&, tk::UserInput& u) {
      u.Type(f.txtPath, c.typed);
      u.Click(f.cmdOK);
    });
    // The answers must be queued between the two form handlers, since the boxes come up after OK
    // and before the dialog is seen again.
    for (int a : c.answers) run.driver.Answer(a);
    // A refused path leaves the dialog open, so a second visit is needed to look at it and to
    // close it with Cancel.
    if (!c.accepted) {
      run.driver.OnForm("frmPath", [&](tk::Form& form, tk::UserInput& u) {
        keptOpen = form.Loaded();
        focusInText = form.ActiveControl() == &f.txtPath;
        u.Click(f.cmdCancel);
      });
    }
    ui::ShowPathDialog(run.setup, "D");

    EXPECT_TRUE(run.driver.Done());
    // 1 stands for OK and 2 for Cancel.
    EXPECT_EQ(run.setup.intDialogResult, c.accepted ? 1 : 2);
    EXPECT_EQ(run.setup.strDestinationDir, c.result);
    // Only the second visit sets these two flags, so they stay false when OK closes the dialog.
    EXPECT_EQ(keptOpen, !c.accepted);
    EXPECT_EQ(focusInText, !c.accepted);
    // Asserted, because the index below needs the first box to exist.
    ASSERT_EQ(run.driver.Boxes().size(), c.answers.size());
    if (!c.firstBox.empty()) {
      // A search backwards from position 0 can match only at the start, so this compares the
      // opening of the text and leaves the rest open.
      EXPECT_EQ(run.driver.Boxes()[0].text.rfind(c.firstBox, 0), 0u) << run.driver.Boxes()[0].text;
    }
    EXPECT_EQ(run.setup.busyCursor.intBusyCount, 0);
  }
}

TEST_F(PathFormTest, LoadOpensOnTheDestinationOrTheBestRootThereIs) {
  // D: is mapped and holds only Apps, while Q: is left unmapped; the fallback cases rest on this.
  h.MapDrive('D');
  h.WriteFile("D:\\Apps\\readme.txt", "x");
  struct Case {
    const char* what;
    std::string destination;
    std::string directory;  // shown by the directory list
    char drive;
  };
  const Case cases[] = {
      {"an existing destination", "c:\\DATA\\sub\\", "C:\\data\\sub", 'c'},
      {"a destination on another drive", "D:\\Apps\\", "D:\\Apps", 'd'},
      {"a missing destination opens on its drive's root", "D:\\Missing\\Dir\\", "D:\\", 'd'},
      {"a vanished drive opens on the installer's drive", "Q:\\Apps\\", "C:\\", 'c'},
      {"no destination at all", "", "C:\\", 'c'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setup.strDestinationDir = c.destination;
    frm.Load();
    EXPECT_EQ(frm.Caption(), "Change Directory");
    EXPECT_EQ(frm.lblPrompt.Caption(), "Enter or select a destination directory.");
    // The text box keeps the destination as given, even where the list falls back to a root, and
    // all of it is selected.
    EXPECT_EQ(frm.txtPath.Text(), c.destination);
    EXPECT_EQ(frm.txtPath.SelStart(), 0);
    EXPECT_EQ(frm.txtPath.SelLength(), static_cast<int>(c.destination.size()));
    EXPECT_EQ(frm.dirDirs.Path(), c.directory);
    EXPECT_EQ(frm.drvDrives.Drive().substr(0, 2), std::string(1, c.drive) + ":");
    EXPECT_EQ(setup.busyCursor.intBusyCount, 0);
    EXPECT_TRUE(h.Boxes().empty());
    // All cases share the fixture's form, so it is unloaded for the next Load to start afresh.
    frm.Unload();
  }
}

TEST_F(PathFormTest, PickingADirectoryEntersItAndShowsItInTheTextBox) {
  setup.strDestinationDir = "C:\\data\\";
  h.driver.OnForm("frmPath", [&](tk::Form&, tk::UserInput& u) {
    ASSERT_TRUE(u.PickDirectory(frm.dirDirs, "C:\\data\\sub"));
    EXPECT_EQ(frm.txtPath.Text(), "C:\\data\\sub");
    // Picking also changes the current directory of the drive, before OK is clicked.
    EXPECT_EQ(h.files.CurDir("C"), "C:\\data\\sub");
    u.Click(frm.cmdOK);
  });
  ui::ShowPathDialog(setup, "D");
  EXPECT_EQ(setup.intDialogResult, 1);
  EXPECT_EQ(setup.strDestinationDir, "C:\\data\\sub\\");
}

TEST_F(PathFormTest, ADriveThatCannotBeReadIsReplacedByThePreviousOne) {
  const std::filesystem::path root = h.MapDrive('E', platform::kernel::DRIVE_REMOVABLE);
  // The drive stays mapped, so it can still be picked, but nothing is left to read.
  std::filesystem::remove_all(root);  // the drive is empty
  h.MapDrive('D');
  setup.strDestinationDir = "C:\\data\\";
  h.driver
      .OnForm("frmPath",
              [&](tk::Form&, tk::UserInput& u) {
                // D: is picked first so that the drive to return to differs from C:, on which the
                // dialog opened.
                ASSERT_TRUE(u.PickDrive(frm.drvDrives, "d:"));
                EXPECT_EQ(frm.dirDirs.Path(), "D:\\");
                EXPECT_EQ(frm.txtPath.Text(), "D:\\");
                ASSERT_TRUE(u.PickDrive(frm.drvDrives, "e:"));
              })
      .Answer(tk::IDCANCEL)
      .OnForm("frmPath", [&](tk::Form&, tk::UserInput& u) {
        EXPECT_EQ(frm.drvDrives.Drive().substr(0, 2), "d:");
        EXPECT_EQ(frm.dirDirs.Path(), "D:\\");
        u.Click(frm.cmdCancel);
      });
  ui::ShowPathDialog(setup, "D");
  EXPECT_TRUE(h.driver.Done());
  ASSERT_EQ(h.Boxes().size(), 1u);
  EXPECT_EQ(h.Boxes()[0].title, "Change Directory");
  EXPECT_EQ(h.Boxes()[0].style, tk::MB_RETRYCANCEL | tk::MB_ICONEXCLAMATION);
  EXPECT_EQ(setup.strDestinationDir, "C:\\data\\");
}

TEST_F(PathFormTest, TheCloseBoxIsCancel) {
  setup.strDestinationDir = "C:\\data\\";
  h.driver.OnForm("frmPath", [](tk::Form& f, tk::UserInput& u) { u.Close(f); });
  // Preset to the value of OK, so that the 2 below must come from closing the dialog.
  setup.intDialogResult = 1;
  ui::ShowPathDialog(setup, "D");
  EXPECT_FALSE(frm.Loaded());
  EXPECT_EQ(setup.intDialogResult, 2);
  EXPECT_EQ(setup.strDestinationDir, "C:\\data\\");
}

}  // namespace
}  // namespace uitest
