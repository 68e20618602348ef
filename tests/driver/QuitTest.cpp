/*
 * Runs QuitSetup with each exit code in a table and checks the boxes shown, the closing log
 * message and the arguments given to the removal utility or the viewer. The answers are registered
 * on the rig before the call; QuitSetup then either returns after a declined question or leaves by
 * throwing SetupExit. Log and arguments are read back from host files only afterwards. Separate
 * tests cover open log actions, temporary files and loaded forms, a log closed beforehand, and
 * saving the registry before the utility starts.
 */
#include <gtest/gtest.h>

#include "common/LogActions.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "driver/DriverRig.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "support/Files.h"
#include "ui/ConductorForm.h"
#include "ui/Forms.h"
#include "ui/WelcomeForm.h"

namespace drivertest {
namespace {

using platform::support::LogContents;
using platform::support::LogMessageKind;
using platform::support::LogReader;

const char* const kApp = "Melodora32";
const char* const kLog = R"(C:\windows\temp.log)";
const char* const kRemoval = R"(C:\windows\qlremove.exe)";
const char* const kDestination = R"(C:\Program Files\Melodora32\)";

// A first installation that has started logging, with its removal utility in place.
void PrepareInstallation(Rig& rig) {
  common::Setup& s = rig.setup;
  s.strAppName = kApp;
  s.strMessageCaption = common::LoadMessageText(1);
  s.strSetupCaption = common::LoadMessageText(505, kApp);
  s.strDestinationDir = kDestination;
  s.strLogFile = kLog;
  s.strRemovalExe = kRemoval;
  rig.WriteFile(kLog, "");
  // The Complete row expects the viewer to be given exactly this file.
  rig.WriteFile(std::string(kDestination) + "readme.txt", "read me");
  rig.PlaceRecordingProgram(kRemoval);
  common::StartLogging(s, kLog);
}

// The texts of the boxes QuitSetup shows, by the number of their first message.
std::string BoxText(int id) {
  const std::string lflf = "\n\n";
  switch (id) {
    // One box made of three messages. The test registers its answer under 416, the last part, not
    // under 414.
    case 414:
      return common::LoadMessageText(414) + lflf + common::LoadMessageText(415) + lflf + common::LoadMessageText(416);
    case 412:
      return common::LoadMessageText(412, kApp) + lflf + common::LoadMessageText(413, kApp);
    case 417:
    case 418:
      return common::LoadMessageText(id, kApp);
    // Unlike the other boxes, this one opens with the text of the error that stopped the start.
    case 2013:
      return "File not found" + lflf + common::LoadMessageText(2013);
    default:
      return common::LoadMessageText(id);
  }
}

struct QuitCase {
  const char* name;
  // In the table, codes 3 and 4 ask first; 5, 6 and 9 go straight to the closing box.
  std::int16_t code;
  int confirmation;            // the answer to the confirmation box, 0 when none is asked
  std::vector<int> boxes;      // the boxes shown, in order
  bool returns;                // the user declined
  LogMessageKind closingKind;  // how the closing message is logged
  bool closingLogged;
  // This is not simply the quit code: 3 stays "3", 4 becomes "2", and both 5 and 9 become "1".
  const char* removalCode;  // nullptr: the removal utility is not started
  bool notepad = false;
  bool removalMissing = false;
};

// Reading one row: code 4 answered Yes shows 414, then 412 and 2014, logs 412 as a warning and
// hands "2" to the utility. Code 9 gets the same two closing boxes without a question.
const QuitCase kQuits[] = {
    {"ExitDeclined", 3, tk::IDNO, {411}, true, LogMessageKind::Warning, false, nullptr},
    {"ExitConfirmed", 3, tk::IDYES, {411, 412, 2014}, false, LogMessageKind::Warning, true, "3"},
    {"AbortDeclined", 4, tk::IDNO, {414}, true, LogMessageKind::Warning, false, nullptr},
    {"AbortConfirmed", 4, tk::IDYES, {414, 412, 2014}, false, LogMessageKind::Warning, true, "2"},
    {"Fatal", 5, 0, {418, 2014}, false, LogMessageKind::Error, true, "1"},
    {"Complete", 6, 0, {417}, false, LogMessageKind::Note, false, nullptr, true},
    {"OtherCode", 9, 0, {412, 2014}, false, LogMessageKind::Warning, true, "1"},
    {"RemovalUtilityCannotStart", 5, 0, {418, 2014, 2013}, false, LogMessageKind::Error, true, nullptr, false, true},
};

class QuitSetupTest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitSetupTest, ConfirmsReportsAndStartsRemoval) {
  const QuitCase& c = GetParam();
  Rig rig;
  PrepareInstallation(rig);
  if (c.confirmation) {
    rig.answers.When(common::LoadMessageText(c.code == 3 ? 411 : 416), {c.confirmation});
  }
  // The utility was put in place above, so taking it away here makes its start fail and brings up
  // box 2013.
  if (c.removalMissing) fs::remove(rig.Host(kRemoval));

  // Stays false when SetupExit is thrown, which tells a declined quit from a completed one.
  // Another exception type is not caught here and fails the test.
  bool returned = false;
  try {
    common::QuitSetup(rig.setup, rig.setup.forms->frmConductor, c.code);
    returned = true;
  } catch (const common::SetupExit& e) {
    EXPECT_EQ(e.Code(), c.code);
  }
  EXPECT_EQ(returned, c.returns);

  // Comparing whole lists checks the order and the number of boxes, so an extra box fails as well.
  std::vector<std::string> shown, expected;
  for (const auto& box : rig.answers.boxes) shown.push_back(box.text);
  for (int id : c.boxes) expected.push_back(BoxText(id));
  EXPECT_EQ(shown, expected);
  // The second button of a Yes/No box is No, so pressing Enter by reflex does not end the
  // installation.
  if (c.code == 3 && c.confirmation) {
    EXPECT_EQ(rig.answers.boxes[0].title, rig.setup.strSetupCaption);
    EXPECT_EQ(rig.answers.boxes[0].style, tk::MB_YESNO + tk::MB_ICONQUESTION + tk::MB_DEFBUTTON2);
  }
  // The abort question carries the message caption, whereas the exit question above carries the
  // setup caption.
  if (c.code == 4) {
    EXPECT_EQ(rig.answers.boxes[0].title, rig.setup.strMessageCaption);
  }

  if (c.returns) {
    // A declined quit leaves the installation as it was: logging goes on.
    EXPECT_TRUE(rig.support.Writer().IsLoggingEnabled());
    return;
  }
  const LogContents log = LogReader::ReadFile(rig.Host(kLog).string());
  EXPECT_TRUE(log.fEnded);
  // With a confirmation, box 0 is the question and box 1 the closing message: AbortConfirmed picks
  // 412. Without one, box 0 is the closing message: Fatal picks 418.
  const std::string closing = BoxText(c.boxes[c.confirmation ? 1 : 0]);
  bool found = false;
  for (const auto& m : log.messages) {
    // A match at position 0 only, so the logged message may go on after the closing text but must
    // begin with it.
    if (m.text.rfind(closing, 0) != 0) continue;
    found = true;
    EXPECT_EQ(m.kind, c.closingKind);
  }
  // For code 6 the closing text must be absent: the success box is shown, but not logged as a
  // message.
  EXPECT_EQ(found, c.closingLogged) << closing;

  const fs::path removal = rig.Host(kRemoval);
  if (c.removalCode) {
    const auto args = RecordedArguments(removal);
    ASSERT_TRUE(args.has_value()) << "the removal utility was not started";
    // The whole command line counts, order included. For AbortConfirmed it is -n, the log path,
    // -e, 2, -f, -w and the id of the process that is quitting.
    const std::vector<std::string> want = {
        "-n", kLog, "-e", c.removalCode, "-f", "-w", std::to_string(rig.machine.GetCurrentProcessId())};
    EXPECT_EQ(*args, want);
  }
  if (c.notepad) {
    const auto args = RecordedArguments(rig.viewer);
    ASSERT_TRUE(args.has_value()) << "notepad was not started";
    EXPECT_EQ(*args, std::vector<std::string>{rig.Host(std::string(kDestination) + "readme.txt").string()});
  }
}

// The row names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(ExitPaths, QuitSetupTest, ::testing::ValuesIn(kQuits),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(QuitSetupCleanUp, AbortsOpenActionsClosesAndDeletesTemporaryFiles) {
  Rig rig;
  PrepareInstallation(rig);
  common::Setup& s = rig.setup;
  // Both actions are left open on purpose; the log must show them as aborted at the end.
  common::NewLogAction(s, "CreateDir", common::Q(R"(C:\A)"));
  common::NewLogAction(s, "SharedFile", common::Q(R"(C:\A\B.DLL)"));
  // A split file being joined, and the version service's leftover.
  s.strTempCopyDir = R"(C:\windows\temp\)";
  // QuitSetup can close the file only by this number, so it is stored before the file is opened
  // under it.
  s.sections.intTempFileNo = static_cast<std::int16_t>(rig.files.FreeFile());
  rig.files.Open(R"(C:\windows\temp\QLXFER.TMP)", platform::runtime::OpenMode::Binary, s.sections.intTempFileNo);
  s.fileCopy.strVerTempName = R"(C:\windows\system32\VER1234.TMP)";
  rig.WriteFile(s.fileCopy.strVerTempName, "partial");
  s.forms->frmWelcome.Load();

  // Code 5 asks no question, so no answer has to be registered.
  EXPECT_THROW(common::QuitSetup(s, s.forms->frmWelcome, 5), common::SetupExit);

  EXPECT_FALSE(rig.Exists(R"(C:\windows\temp\QLXFER.TMP)"));
  EXPECT_FALSE(rig.Exists(s.fileCopy.strVerTempName));
  // Number 1 is free again only if the transfer file was closed as well as deleted.
  EXPECT_EQ(rig.files.FreeFile(), 1);
  EXPECT_FALSE(s.forms->frmWelcome.Loaded());
  EXPECT_FALSE(s.forms->frmConductor.Loaded());
  const LogContents log = LogReader::ReadFile(rig.Host(kLog).string());
  ASSERT_EQ(log.actions.size(), 2u);
  for (const auto& action : log.actions) EXPECT_EQ(action.state, platform::support::LogActionState::Aborted);
}

TEST(QuitSetupCleanUp, UpdateWithoutLoggingStillStartsRemovalOnTheTemporaryLog) {
  Rig rig;
  PrepareInstallation(rig);
  // Closes the log before the quit. The utility must still be started, with the same log path
  // after its -n.
  common::StopLogging(rig.setup);
  EXPECT_THROW(common::QuitSetup(rig.setup, rig.setup.forms->frmConductor, 5), common::SetupExit);
  const auto args = RecordedArguments(rig.Host(kRemoval));
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ((*args)[1], kLog);
}

// The script replaces the recording program. It writes its finding to a temporary name and renames
// it, so the reader never meets a half-written file. The finding depends on system.reg already
// holding the new key when the script starts.
TEST(QuitSetupCleanUp, RegistryIsSavedBeforeTheRemovalUtilityStarts) {
  Rig rig;
  PrepareInstallation(rig);
  // This removal utility looks into the hive file as it starts.
  testsupport::WriteFile(
      rig.Host(kRemoval),
      "#!/bin/sh\nif grep -q MLQuitTest \"$WINEPREFIX/system.reg\"; then echo saved; else echo unsaved; fi"
      " > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
  platform::registry::HKEY key = 0;
  ASSERT_EQ(rig.machine.Reg().RegCreateKeyA(platform::registry::HKEY_LOCAL_MACHINE, R"(Software\MLQuitTest)", &key), 0);
  rig.machine.Reg().RegCloseKey(key);
  EXPECT_THROW(common::QuitSetup(rig.setup, rig.setup.forms->frmConductor, 5), common::SetupExit);
  const auto seen = RecordedArguments(rig.Host(kRemoval));
  ASSERT_TRUE(seen.has_value());
  // The script's one word is read back as though it were an argument.
  EXPECT_EQ(*seen, std::vector<std::string>{"saved"});
}

TEST(QuitSetupCleanUp, ACompleteRunWhoseRegistryCannotBeSavedIsNotReportedAsComplete) {
  Rig rig;
  PrepareInstallation(rig);
  platform::registry::HKEY key = 0;
  ASSERT_EQ(rig.machine.Reg().RegCreateKeyA(platform::registry::HKEY_LOCAL_MACHINE, R"(Software\MLQuitTest)", &key), 0);
  rig.machine.Reg().RegCloseKey(key);
  // A directory where the hive file must go: the save's final rename cannot replace it.
  fs::remove(rig.prefixDir / "system.reg");
  // The inner directory keeps system.reg from being empty, so a plain remove cannot clear it away
  // either.
  fs::create_directories(rig.prefixDir / "system.reg" / "blocked");

  // The exception type is left open; what counts is that the call does not return and that no box
  // announces success.
  EXPECT_ANY_THROW(common::QuitSetup(rig.setup, rig.setup.forms->frmConductor, 6));
  for (const auto& box : rig.answers.boxes)
    EXPECT_EQ(box.text.find("was completed successfully"), std::string::npos) << box.text;
}

}  // namespace
}  // namespace drivertest
