/*
 * Checks the reckoning of disk space before files are copied, from rounding one size up to the
 * dialog shown when a drive falls short. ComputeSectionSpace reads the file lines of a section and
 * adds each drive's need to a table in the set-up state; CheckDiskSpace then compares need with
 * free space, settles the drive for temporary files and asks the user if there is too little room.
 * Tests either let the list and the simulated disks fill that table or clear it and enter rows by
 * hand. Dialog handlers and box answers have to be registered before the call, because the dialog
 * runs inside it.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Messages.h"
#include "driver/Startup.h"
#include "install/DiskSpace.h"
#include "install/SectionRig.h"
#include "platform/base/RuntimeError.h"
#include "platform/runtime/Files.h"
#include "platform/toolkit/Toolkit.h"

namespace sectiontest {
namespace {

using common::LoadMessageText;
using install::AllocatedSize;
using install::CheckDiskSpace;
using install::ComputeSectionSpace;

constexpr std::int32_t kUnit = 4096;

// A row of the table as start-up or the space calculation would have entered it.
void SetRow(common::Setup& s, char letter, std::int32_t lngFree, std::int32_t lngNeeded, std::int32_t lngUnit = kUnit) {
  if (install::FindDriveSpace(s, letter) == nullptr) s.diskSpace.strDriveLetters += letter;
  *install::FindDriveSpace(s, letter) = common::DriveSpace{lngFree, lngNeeded, lngUnit};
}

// Empties the letters, the rows and the total together, so that none outlives the others. The
// temporary directory and the largest split file are not touched; tests that depend on them set
// them separately.
void ClearTable(common::Setup& s) {
  s.diskSpace.strDriveLetters.clear();
  s.diskSpace.DriveSpaceTable.clear();
  s.diskSpace.lngBytesTotal = 0;
}

// Perform hands back an empty result when the press went through, so true means that the button
// could be pressed.
bool Press(tk::UserInput& user, tk::Form& form, const char* control) {
  return user.Perform(form, tk::Action{tk::Action::Kind::Press, control, {}}).empty();
}

TEST(AllocatedSize, RoundsUpToWholeUnitsOfTheDrive) {
  struct Case {
    std::int32_t lngSize, lngUnit, lngExpected;
  };
  // One byte more than a unit takes a second one: 32769 on 32768-byte units gives 65536. An exact
  // multiple stays as it is, and an empty file takes nothing.
  const Case cases[] = {
      {1, 32768, 32768},     {0, 32768, 0},     {32768, 32768, 32768},
      {32769, 32768, 65536}, {1000, 512, 1024}, {7, -1, 7},  // a unit that could not be measured leaves sizes alone
  };
  SectionRig rig(false);
  for (const Case& c : cases) {
    ClearTable(rig.h.setup);
    SetRow(rig.h.setup, 'D', 1 << 30, 0, c.lngUnit);
    // Only the first character of the directory counts, in either case.
    EXPECT_EQ(AllocatedSize(rig.h.setup, c.lngSize, "d:\\App\\"), c.lngExpected) << c.lngSize << " on " << c.lngUnit;
  }
}

TEST(ComputeSectionSpace, DrivesInTheOrderTheLinesNameThemAfterTheTemporaryDrive) {
  struct Case {
    bool fTempDir;
    const char* strExpected;
  };
  // File1 names D: first, which gives "DC". When the temporary directory has already entered C:,
  // D: comes second and the result is "CD".
  for (const Case& c : {Case{false, "DC"}, Case{true, "CD"}}) {
    SectionRig rig(false);
    rig.h.MapDrive('D');
    rig.WriteList(
        "[Files]\r\n"
        "File1=1,,a.dll,a.dll,D:\\App,,,12/1/1997,100\r\n"
        "File2=1,,b.dll,b.dll,C:\\App,,,12/1/1997,5000\r\n"
        "[AppFiles]\r\n"
        "File1=1,,c.dll,c.dll,D:\\App\\Data,,,12/1/1997,4096\r\n");
    common::Setup& s = rig.h.setup;
    if (c.fTempDir) {
      driver::InitTempCopyDir(s);  // the prefix's TEMP is on C:
      ASSERT_EQ(s.diskSpace.strDriveLetters, "C");
    } else {
      ClearTable(s);
      // Without this, a directory left from the rig could still count as the temporary one
      // although its row is gone.
      s.strTempCopyDir.clear();
    }
    ComputeSectionSpace(s, "Files");
    ComputeSectionSpace(s, "AppFiles");

    EXPECT_EQ(s.diskSpace.strDriveLetters, c.strExpected);
    // On D:, 100 and 4096 bytes take one unit each, summed over both sections. On C:, 5000 bytes
    // take two units, so each drive needs 8192 and the total is 16384.
    EXPECT_EQ(install::FindDriveSpace(s, 'D')->lngNeeded, 2 * kUnit);
    EXPECT_EQ(install::FindDriveSpace(s, 'C')->lngNeeded, 2 * kUnit);
    EXPECT_EQ(s.diskSpace.lngBytesTotal, 4 * kUnit);
  }
}

TEST(ComputeSectionSpace, ReplacedFilesReduceTheNeedButNeverBelowNothing) {
  struct Case {
    std::size_t existingBytes;
    std::int32_t lngExpectedNeed;
  };
  // 40000 bytes take 40960 on 4096-byte units.
  for (const Case& c : {Case{100000, 0}, Case{10000, 40960 - 10000}, Case{0, 40960}}) {
    SectionRig rig(false);
    if (c.existingBytes > 0) rig.h.WriteFile("C:\\App\\data.bin", std::string(c.existingBytes, 'x'));
    rig.WriteList("[Files]\r\nFile1=1,,data.bin,data.bin,C:\\App,,,12/1/1997,40000\r\n");
    common::Setup& s = rig.h.setup;
    ClearTable(s);
    ComputeSectionSpace(s, "Files");
    EXPECT_EQ(install::FindDriveSpace(s, 'C')->lngNeeded, c.lngExpectedNeed) << c.existingBytes;
    // The total is not reduced by the file being replaced; it counts the full size in whole units,
    // whatever was there before.
    EXPECT_EQ(s.diskSpace.lngBytesTotal, 40960);
  }
}

TEST(ComputeSectionSpace, TotalsBeyondThirtyTwoBitsEndTheInstallation) {
  SectionRig rig(false);
  // Each file fits on its own, at 2000003072 bytes in whole units. Their sum of about 4 billion
  // passes 2147483647, so the overflow comes with the second line.
  rig.WriteList(
      "[Files]\r\n"
      "File1=1,,a.bin,a.bin,C:\\App,,,12/1/1997,2000000000\r\n"
      "File2=1,,b.bin,b.bin,C:\\App,,,12/1/1997,2000000000\r\n");
  ClearTable(rig.h.setup);
  EXPECT_EQ(ExitCodeOf([&] { ComputeSectionSpace(rig.h.setup, "Files"); }), common::kExitFatal);
  ASSERT_FALSE(rig.h.Boxes().empty());
  const auto& box = rig.h.Boxes().front();
  EXPECT_EQ(box.text, platform::RuntimeErrorDescription(platform::errOverflow) + "\n\n" + LoadMessageText(400));
  EXPECT_EQ(box.style, tk::MB_OK + tk::MB_ICONSTOP);
  EXPECT_EQ(box.title, "Setup Message");
}

TEST(CheckDiskSpace, WithoutATemporaryDirectoryTheDriveWithTheMostRoomLeftTakesTheTemporaryFile) {
  struct Case {
    std::int32_t lngFreeD, lngFreeE;
    const char* strExpected;
  };
  constexpr std::int32_t MB = 1 << 20;
  const Case cases[] = {
      {6 * MB, 10 * MB, "E:\\"},  // 5 MB and 9 MB left
      {10 * MB, 6 * MB, "D:\\"},
      {6 * MB, 6 * MB, "D:\\"},  // equal room: the first drive
  };
  for (const Case& c : cases) {
    SectionRig rig(false);
    common::Setup& s = rig.h.setup;
    ClearTable(s);
    s.strTempCopyDir.clear();
    // 8192 is already two whole units, so the need checked below is exactly one megabyte plus this
    // size.
    s.diskSpace.lngLargestSplitFile = 8192;
    SetRow(s, 'D', c.lngFreeD, MB);
    SetRow(s, 'E', c.lngFreeE, MB);
    // The choice is a side effect of the check: it writes the root of the chosen drive into
    // strTempCopyDir and adds the split file to that drive's need.
    EXPECT_TRUE(CheckDiskSpace(s));
    EXPECT_EQ(s.strTempCopyDir, c.strExpected);
    // The chosen drive is to hold the joined split file too.
    EXPECT_EQ(install::FindDriveSpace(s, c.strExpected[0])->lngNeeded, MB + 8192);
    EXPECT_TRUE(rig.h.driver.ModalShowings().empty());
  }
}

TEST(CheckDiskSpace, ASplitFileThatDoesNotFitTheTemporaryDriveShowsTheDialog) {
  SectionRig rig(false);
  rig.h.MapDrive('D');
  // The sizes are chosen so that only the temporary drive is short: D: has 10 MB for the file
  // itself, while C: has 100000 bytes for a joined copy of 200704.
  rig.h.disks->Set('C', 100000, kUnit);
  rig.h.disks->Set('D', 10 << 20, kUnit);
  // The first line of a split file holds the directory and the size of the whole; the lines that
  // follow name only the further pieces. 200000 bytes take 49 units of 4096, which is 200704.
  rig.WriteList(
      "[Files]\r\n"
      "File1=1,x,big.1,big.dat,D:\\App,,,12/1/1997,200000\r\n"
      "File2=2,x,big.2,big.dat\r\n"
      "File3=3,,big.3,big.dat\r\n");
  common::Setup& s = rig.h.setup;
  driver::InitTempCopyDir(s);  // on C:, which receives no files
  ComputeSectionSpace(s, "Files");
  EXPECT_EQ(s.diskSpace.lngLargestSplitFile, 200704);
  EXPECT_EQ(install::FindDriveSpace(s, 'D')->lngNeeded, 200704);  // the whole file, counted once

  rig.h.driver.OnForm("frmDskSpace", [](tk::Form& form, tk::UserInput& user) { Press(user, form, "cmdInstall"); });
  EXPECT_TRUE(CheckDiskSpace(s));
  EXPECT_EQ(rig.h.driver.ModalShowings(), std::vector<std::string>{"frmDskSpace"});
  // The joined file is charged to C: only during the check, which is why the dialog appears
  // although no line installs anything there.
  EXPECT_EQ(install::FindDriveSpace(s, 'C')->lngNeeded, 200704);
}

TEST(CheckDiskSpace, TheDialogsAnswers) {
  struct Case {
    const char* strButton;
    bool fExpected;
    std::optional<int> exitCode;
  };
  const Case cases[] = {
      {"cmdInstall", true, std::nullopt},
      {"cmdChgDrv", false, std::nullopt},
      {"cmdExit", false, common::kExitUserLeft},  // confirmed with Yes
  };
  // A fresh rig for each button, since an answer of Install Now lasts for the rest of a run and
  // would keep the dialog from appearing in the next case.
  for (const Case& c : cases) {
    SectionRig rig(false);
    common::Setup& s = rig.h.setup;
    ClearTable(s);
    s.strTempCopyDir.clear();
    SetRow(s, 'D', 1000, 5000);  // short of space
    SetRow(s, 'C', 1 << 30, 2048);
    std::vector<std::string> rows;
    rig.h.driver.OnForm("frmDskSpace", [&](tk::Form& form, tk::UserInput& user) {
      auto& dlg = static_cast<install::DiskSpaceForm&>(form);
      // The label arrays are used from index 1, one index for each row of the table.
      for (int k = 1; k <= 2; ++k) {
        rows.push_back(dlg.lblDisk[k].Caption() + " " + dlg.lblReq[k].Caption() + " " + dlg.lblAvail[k].Caption() +
                       " " + dlg.lblNeed[k].Caption());
      }
      Press(user, form, c.strButton);
    });
    // Only the exit button leads to a question. The answer is queued before the check, because the
    // box comes up while the dialog is still open.
    if (c.exitCode) rig.h.driver.Answer(tk::IDYES);

    bool fResult = false;
    EXPECT_EQ(ExitCodeOf([&] { fResult = CheckDiskSpace(s); }), c.exitCode) << c.strButton;
    // When the installation ends, CheckDiskSpace does not return and fResult still holds its
    // starting value, so it is compared only in the other cases.
    if (!c.exitCode) {
      EXPECT_EQ(fResult, c.fExpected) << c.strButton;
    }
    // Rows in table order, kilobytes rounded.
    EXPECT_EQ(rows, (std::vector<std::string>{"D: 5 K 1 K 4 K", "C: 2 K 1048576 K 0 K"}));
  }
}

TEST(CheckDiskSpace, InstallNowIsAskedOnceARun) {
  SectionRig rig(false);
  common::Setup& s = rig.h.setup;
  ClearTable(s);
  SetRow(s, 'C', 1000, 5000);
  rig.h.driver.OnForm("frmDskSpace", [](tk::Form& form, tk::UserInput& user) { Press(user, form, "cmdInstall"); });
  EXPECT_TRUE(CheckDiskSpace(s));
  EXPECT_TRUE(CheckDiskSpace(s));
  EXPECT_EQ(rig.h.driver.ModalShowings().size(), 1u);
}

TEST(DiskSpaceDialog, TheCloseBoxAsksWhetherToLeaveAndNoKeepsTheDialog) {
  SectionRig rig(false);
  common::Setup& s = rig.h.setup;
  ClearTable(s);
  SetRow(s, 'C', 1000, 5000);
  bool fStillShown = false;
  rig.h.driver.OnForm("frmDskSpace", [&](tk::Form& form, tk::UserInput& user) {
    user.Close(form);
    // Read inside the handler, because the dialog has closed by the time CheckDiskSpace returns.
    // The press that follows is what ends the modal showing.
    fStillShown = form.Visible();
    Press(user, form, "cmdChgDrv");
  });
  rig.h.driver.Answer(tk::IDNO);
  EXPECT_FALSE(CheckDiskSpace(s));
  EXPECT_TRUE(fStillShown);
  ASSERT_EQ(rig.h.Boxes().size(), 1u);
  EXPECT_EQ(rig.h.Boxes()[0].text, LoadMessageText(411));
}

TEST(DiskFigures, ADriveThatCannotBeMeasuredAnswersMinusOneAndSaysSo) {
  struct Case {
    const char* strDrive;
    bool fMapped, fFails;
    std::int32_t lngFree, lngUnit;
  };
  // Letter alone, letter with colon and full path must all lead to the same drive.
  const Case cases[] = {
      {"D", true, false, 123456, 512},
      {"D:", true, true, -1, -1},
      {"D:\\App", true, true, -1, -1},
      {"Q", false, false, -1, -1},  // no such drive
  };
  for (const Case& c : cases) {
    SectionRig rig(false);
    if (c.fMapped) rig.h.MapDrive('D');
    if (c.fFails) {
      rig.h.disks->Fail('D');
    } else {
      rig.h.disks->Set('D', 123456, 512);
    }
    common::Setup& s = rig.h.setup;
    const std::string strBefore = rig.h.files.CurDir();
    EXPECT_EQ(install::GetDiskSpaceFree(s, c.strDrive), c.lngFree) << c.strDrive;
    EXPECT_EQ(install::GetAllocUnit(s, c.strDrive), c.lngUnit) << c.strDrive;
    // Measuring must not leave another drive or directory current, even when it fails.
    EXPECT_EQ(rig.h.files.CurDir(), strBefore);
    if (c.lngFree == -1) {
      // The message names the drive only, whatever was passed: "D:\App" is reported as "D:".
      const std::string strDriveText = std::string(1, c.strDrive[0]) + ":";
      // One box from each of the two calls, in the order they were made: the free space first,
      // then the allocation unit.
      ASSERT_EQ(rig.h.Boxes().size(), 2u) << c.strDrive;
      EXPECT_TRUE(Contains(rig.h.Boxes()[0].text, LoadMessageText(600) + strDriveText)) << rig.h.Boxes()[0].text;
      EXPECT_TRUE(Contains(rig.h.Boxes()[1].text, LoadMessageText(419) + strDriveText));
      EXPECT_EQ(rig.h.Boxes()[0].style, tk::MB_OK + tk::MB_ICONEXCLAMATION);
      EXPECT_EQ(rig.h.Boxes()[0].title, "Melodora32 Setup");
    } else {
      EXPECT_TRUE(rig.h.Boxes().empty());
    }
  }
}

}  // namespace
}  // namespace sectiontest
