/*
 * Runs the whole installer on a simulated machine and checks its exit code, the boxes in order,
 * the log and the arguments the removal utility was started with. A test builds a Rig, lets
 * PrepareFirstStage lay out files and command line, sets an onModal callback for the dialogs and
 * rules for the boxes, and then calls RunInstaller. Rules are tried in the order they were added.
 * A complete run gives 6, the user's exit 3, a fatal error 5, and a confirmed cancel in the error
 * handler 4. The last tests call single driver functions without the sequence.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/LogActions.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "driver/DriverRig.h"
#include "driver/MainSequence.h"
#include "driver/Run.h"
#include "platform/base/RuntimeError.h"
#include "platform/dao/Dao.h"
#include "platform/dao/Schema.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "support/Files.h"
#include "support/HostLookup.h"

namespace drivertest {
namespace {

using platform::support::LogReader;

const char* const kLog = R"(C:\windows\temp.log)";
const char* const kRemoval = R"(C:\windows\qlremove.exe)";
// Enough for a complete run: leaving out Title is fatal, leaving out DefaultDir makes the
// installer ask for a directory. $(ProgramFiles) comes out as C:\Program Files.
const char* const kSampleList =
    "[Setup]\r\nTitle=Melodora32\r\nAppExe=Melodora32.exe\r\nDefaultDir=$(ProgramFiles)\\Melodora32\r\n";

// Serves both as the rule that answers the box and as the text expected from it. If the wording
// drifts from the installer's, this rule no longer fits and the box stays unanswered.
const char* const kConversionQuestion =
    "Do you want to convert an existing Melodora\ndatabase into this installation of Melodora32?";

// The first stage's part: SETUP.LST, the temporary log and the removal utility, and the command line.
void PrepareFirstStage(Rig& rig, const char* setupList = kSampleList) {
  if (setupList) rig.WriteFile(R"(C:\windows\SETUP.LST)", setupList);
  rig.WriteFile(kLog, "");
  rig.PlaceRecordingProgram(kRemoval);
  // The arguments go by position: media directory, log, removal utility. The media directory is
  // given without its final backslash, which the run adds.
  rig.setup.strCommandLine = driver::JoinCommandLine({R"(C:\media)", kLog, kRemoval});
  // No old catalogue to convert.
  rig.answers.When(kConversionQuestion, {tk::IDNO});
}

// Perform gives the reason why a control could not be used, or an empty string when it was. The
// result is handed on as the answer of onModal, so a failed press also counts as an unanswered
// dialog.
bool Press(Rig& rig, tk::Form& form, const char* control) {
  const std::string why = rig.toolkit.User().Perform(form, tk::Action{tk::Action::Kind::Press, control, {}});
  EXPECT_EQ(why, "") << form.Name() << " " << control;
  return why.empty();
}

// The distribution's empty database, at a Windows path of the rig's machine.
void PlaceSampleDatabase(Rig& rig, const char* windowsPath) {
  const std::string text = testsupport::ReadFile(testsupport::SourceDir() / "media/catalogue/Melodora32.schema");
  platform::dao::DBEngine engine;
  const std::filesystem::path host = rig.Host(windowsPath);
  std::filesystem::create_directories(host.parent_path());
  platform::dao::Database db = engine.CreateHostDatabase(host);
  platform::dao::BuildDatabase(engine, db, platform::dao::ParseSchema(text));
}

// The user takes every default: OK in the welcome dialog, the install button in the begin dialog.
void TakeDefaults(Rig& rig) {
  // Dialogs other than these two stay unanswered. Assigning onModal replaces the callback as a
  // whole, so a test that needs more dialogs writes its own with these two in it.
  rig.answers.onModal = [&rig](tk::Form& form) {
    if (form.Name() == "frmWelcome") return Press(rig, form, "cmdOK");
    if (form.Name() == "frmBegin") return Press(rig, form, "picInstall");
    return false;
  };
}

int RunInstaller(Rig& rig) {
  return driver::RunSetup(rig.setup, [&rig](const std::string& problem) { rig.problems.push_back(problem); });
}

std::vector<std::string> Texts(const Rig& rig) {
  std::vector<std::string> texts;
  for (const auto& box : rig.answers.boxes) texts.push_back(box.text);
  return texts;
}

TEST(MainSequence, CompleteRunEndsWithCodeSix) {
  Rig rig;
  PrepareFirstStage(rig);
  TakeDefaults(rig);

  EXPECT_EQ(RunInstaller(rig), 6);

  const common::Setup& s = rig.setup;
  EXPECT_EQ(s.strMediaDir, R"(C:\media\)");
  EXPECT_EQ(s.strLogFile, R"(C:\Program Files\Melodora32\QLREMOVE.LOG)");
  EXPECT_EQ(s.strSetupListPath, R"(C:\windows\SETUP.LST)");
  EXPECT_EQ(s.strSetupCaption, "Melodora32 Setup");
  EXPECT_EQ(s.strAppExe, "Melodora32.exe");
  EXPECT_EQ(s.strDestinationDir, R"(C:\Program Files\Melodora32\)");
  EXPECT_FALSE(s.fAppPresent);
  EXPECT_EQ(s.busyCursor.intBusyCount, 0);
  EXPECT_EQ(Texts(rig), (std::vector<std::string>{kConversionQuestion, common::LoadMessageText(417, "Melodora32")}));
  EXPECT_TRUE(rig.problems.empty());
  // A first installation logs from the start of copying; the log was moved into the application directory and
  // closed there in order.
  EXPECT_TRUE(LogReader::ReadFile(rig.Host(s.strLogFile).string()).fEnded);
  EXPECT_FALSE(std::filesystem::exists(rig.Host(kLog)));
}

TEST(MainSequence, UpdateOfAnInstalledApplicationIsNotLogged) {
  Rig rig;
  PrepareFirstStage(rig);
  TakeDefaults(rig);
  // The file's contents do not matter: that the application's program exists in the target
  // directory makes this an update. The database is placed as well, since its upgrade is checked
  // below.
  rig.WriteFile(R"(C:\Program Files\Melodora32\Melodora32.exe)", "installed before");
  PlaceSampleDatabase(rig, R"(C:\Program Files\Melodora32\Melodora32.mdb)");

  EXPECT_EQ(RunInstaller(rig), 6);
  EXPECT_TRUE(rig.setup.fAppPresent);
  EXPECT_EQ(testsupport::ReadFile(rig.Host(kLog)), "");
  // No conversion question on an update; the database is upgraded to the current format.
  EXPECT_EQ(Texts(rig), std::vector<std::string>{common::LoadMessageText(417, "Melodora32")});
  platform::dao::DBEngine engine;
  platform::dao::Database db = engine.OpenHostDatabase(rig.Host(R"(C:\Program Files\Melodora32\Melodora32.mdb)"));
  EXPECT_EQ(db.OpenTable("DBVersion").Fields("VersionNumber").Value(), platform::dao::Variant(1.2));
}

TEST(MainSequence, ExitConfirmedInTheWelcomeDialogStartsRemovalWithCodeThree) {
  Rig rig;
  PrepareFirstStage(rig);
  rig.answers.onModal = [&rig](tk::Form& form) { return Press(rig, form, "cmdExit"); };
  rig.answers.When(common::LoadMessageText(411), {tk::IDYES});

  EXPECT_EQ(RunInstaller(rig), 3);

  const std::vector<std::string> texts = Texts(rig);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], common::LoadMessageText(411));
  EXPECT_EQ(texts[1].rfind(common::LoadMessageText(412, "Melodora32"), 0), 0u);
  EXPECT_EQ(texts[2], common::LoadMessageText(2014));
  const auto args = RecordedArguments(rig.Host(kRemoval));
  ASSERT_TRUE(args.has_value());
  // Guards the indexes below. The value after -e differs with the reason for leaving: 3 here for
  // the user's exit, 1 in the fatal starts.
  ASSERT_GE(args->size(), 4u);
  EXPECT_EQ((*args)[2], "-e");
  EXPECT_EQ((*args)[3], "3");
}

TEST(MainSequence, ExitDeclinedKeepsTheWelcomeDialogOpen) {
  Rig rig;
  PrepareFirstStage(rig);
  int welcomeTurns = 0;
  rig.answers.onModal = [&](tk::Form& form) {
    // Turn 1 presses the exit button and the answer No keeps the form up, so the callback is asked
    // again for the same form; turn 2 presses OK. The count of 2 at the end shows that it came
    // back once.
    if (form.Name() == "frmWelcome") return Press(rig, form, ++welcomeTurns == 1 ? "cmdExit" : "cmdOK");
    if (form.Name() == "frmBegin") return Press(rig, form, "picInstall");
    return false;
  };
  rig.answers.When(common::LoadMessageText(411), {tk::IDNO});

  EXPECT_EQ(RunInstaller(rig), 6);
  EXPECT_EQ(welcomeTurns, 2);
}

struct FatalStartCase {
  const char* name;
  const char* setupList;  // nullptr: SETUP.LST is missing
  int message;
  int style;
};

class FatalStartTest : public ::testing::TestWithParam<FatalStartCase> {};

TEST_P(FatalStartTest, ReportsAndEndsWithCodeFive) {
  const FatalStartCase& c = GetParam();
  Rig rig;
  PrepareFirstStage(rig, c.setupList);
  TakeDefaults(rig);
  rig.answers.When(common::LoadMessageText(500), {tk::IDCANCEL});

  EXPECT_EQ(RunInstaller(rig), 5);

  ASSERT_GE(rig.answers.boxes.size(), 2u);
  EXPECT_EQ(rig.answers.boxes[0].text, common::LoadMessageText(c.message));
  EXPECT_EQ(rig.answers.boxes[0].title, common::LoadMessageText(1));
  EXPECT_EQ(rig.answers.boxes[0].style, c.style);
  // A start that ends with 506 has no title to use, so the later texts are built with an empty
  // name. With 500 the title had been read.
  const std::string appName = c.message == 506 ? "" : "Melodora32";
  EXPECT_EQ(rig.answers.boxes[1].text, common::LoadMessageText(418, appName));
  EXPECT_EQ(rig.answers.boxes[1].title, common::LoadMessageText(505, appName));
  const auto args = RecordedArguments(rig.Host(kRemoval));
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ((*args)[3], "1");
}

// The last case names SETUP.LST as its default directory: PrepareFirstStage has written that file,
// so the path exists but is no directory.
const FatalStartCase kFatalStarts[] = {
    {"SetupListMissing", nullptr, 506, tk::MB_ICONSTOP},
    {"NoTitle", "[Setup]\r\nAppExe=Melodora32.exe\r\n", 506, tk::MB_ICONSTOP},
    {"NoDefaultDirCancelled", "[Setup]\r\nTitle=Melodora32\r\nAppExe=Melodora32.exe\r\n", 500,
     tk::MB_OKCANCEL + tk::MB_ICONQUESTION},
    {"DefaultDirIsAFileCancelled", "[Setup]\r\nTitle=Melodora32\r\nDefaultDir=C:\\windows\\SETUP.LST\r\n", 500,
     tk::MB_OKCANCEL + tk::MB_ICONQUESTION},
};

INSTANTIATE_TEST_SUITE_P(Cases, FatalStartTest, ::testing::ValuesIn(kFatalStarts),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MainSequence, UnusableDefaultDirAsksForADirectoryUntilOneIsChosen) {
  Rig rig;
  PrepareFirstStage(rig, "[Setup]\r\nTitle=Melodora32\r\nAppExe=Melodora32.exe\r\n");
  int pathTurns = 0;
  rig.answers.onModal = [&](tk::Form& form) {
    if (form.Name() == "frmWelcome") return Press(rig, form, "cmdOK");
    if (form.Name() == "frmBegin") return Press(rig, form, "picInstall");
    if (form.Name() != "frmPath") return false;
    // First a file, which is no directory; then a new directory.
    ++pathTurns;
    rig.toolkit.User().Perform(form, {tk::Action::Kind::Type, "txtPath",
                                      pathTurns == 1 ? R"(C:\windows\SETUP.LST)" : R"(C:\Apps\Melodora32)"});
    return Press(rig, form, "cmdOK");
  };
  // Must be added before the next rule. An empty text occurs in every box and the first fitting
  // rule answers, so the rule for 500 would not be reached after it.
  rig.answers.When(common::LoadMessageText(500), {tk::IDOK});
  rig.answers.When("", {tk::IDYES});  // create the new directory

  EXPECT_EQ(RunInstaller(rig), 6);
  EXPECT_EQ(rig.setup.strDestinationDir, R"(C:\Apps\Melodora32\)");
  EXPECT_GE(pathTurns, 2);
}

TEST(MainSequence, UnansweredDialogLeavesAsTheExitButtonDoes) {
  Rig rig;
  PrepareFirstStage(rig);  // nothing answers the welcome dialog

  EXPECT_EQ(RunInstaller(rig), 3);
  EXPECT_FALSE(rig.toolkit.Problems().empty());
  const auto args = RecordedArguments(rig.Host(kRemoval));
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ((*args)[3], "3");
}

TEST(MainSequence, UnansweredConfirmationLeavesWithoutAskingAgain) {
  Rig rig;
  PrepareFirstStage(rig);
  rig.answers.onModal = [&rig](tk::Form& form) { return Press(rig, form, "cmdExit"); };  // 411 stays unanswered

  EXPECT_EQ(RunInstaller(rig), 3);
  // Reported once, by the toolkit that found no answer; and asked only once.
  EXPECT_EQ(rig.toolkit.Problems().size(), 1u);
  // The toolkit's problems and the run's are separate lists: what the toolkit has already noted
  // must not be reported again through the callback of RunInstaller.
  EXPECT_TRUE(rig.problems.empty());
  int confirmations = 0;
  for (const auto& box : rig.answers.boxes) confirmations += box.text == common::LoadMessageText(411);
  EXPECT_EQ(confirmations, 1);
  EXPECT_TRUE(RecordedArguments(rig.Host(kRemoval)).has_value());
}

TEST(MainSequence, ActionLeftOpenAtTheEndIsFatal) {
  Rig rig;
  PrepareFirstStage(rig);
  TakeDefaults(rig);
  // Something opens a logged action and never closes it, once logging has started.
  struct Opener : tk::Observer {
    common::Setup& setup;
    bool done = false;
    explicit Opener(common::Setup& s) : setup(s) {}
    void FormShown(tk::Form& form, bool) override {
      // Acts on the first message form shown while logging is enabled; done keeps later ones from
      // opening more actions.
      if (done || form.Name() != "frmMessage" || !setup.support.Writer().IsLoggingEnabled()) return;
      done = true;
      common::NewLogAction(setup, "CreateDir", common::Q(R"(C:\X)"));
    }
  } opener(rig.setup);
  rig.toolkit.AddObserver(opener);

  EXPECT_EQ(RunInstaller(rig), 5);
  // opener is declared after rig and is destroyed first, so the toolkit must have let go of it by
  // then. This stands before the ASSERTs, which may leave the test early.
  rig.toolkit.RemoveObserver(opener);
  ASSERT_TRUE(opener.done);
  ASSERT_GE(rig.answers.boxes.size(), 2u);
  EXPECT_EQ(rig.answers.boxes[1].text, common::LoadMessageText(509));
  EXPECT_EQ(rig.answers.boxes[1].style, tk::MB_OK + tk::MB_ICONEXCLAMATION);
}

// ---- The sequence's error handler ----

struct RetryCase {
  const char* name;
  std::vector<int> answers;  // to 507, then to the quit confirmation
  int failures;              // how often the statement fails before it succeeds
  int expectedRuns;
  bool quits;
};

class RunStatementTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RunStatementTest, RetryRunsTheStatementAgain) {
  const RetryCase& c = GetParam();
  Rig rig;
  rig.setup.strSetupCaption = "Melodora32 Setup";
  rig.setup.strAppName = "Melodora32";
  rig.answers.When(common::LoadMessageText(507), {c.answers[0]});
  // A case with one answer does not get as far as the confirmation, so it has no rule for it.
  if (c.answers.size() > 1) rig.answers.When(common::LoadMessageText(416), {c.answers[1]});
  int runs = 0;
  bool quit = false;
  try {
    driver::RunStatement(rig.setup, [&] {
      // With failures at 1, the first run makes runs 1 and throws, the second makes it 2 and
      // returns. A case that quits after the first stays at 1.
      if (++runs <= c.failures) throw platform::RuntimeError(platform::errPathNotFound);
    });
  } catch (const common::SetupExit& e) {
    quit = true;
    EXPECT_EQ(e.Code(), 4);
  }
  EXPECT_EQ(runs, c.expectedRuns);
  EXPECT_EQ(quit, c.quits);
  ASSERT_FALSE(rig.answers.boxes.empty());
  const tk::MessageBoxRequest& box = rig.answers.boxes[0];
  EXPECT_EQ(box.text, "Path not found\n\n" + common::LoadMessageText(507));
  EXPECT_EQ(box.style, tk::MB_RETRYCANCEL + tk::MB_ICONEXCLAMATION);
  EXPECT_EQ(box.title, "Melodora32 Setup");
}

// Declining to quit has the same effect as Retry: two runs and no exit.
const RetryCase kRetries[] = {
    {"RetrySucceeds", {tk::IDRETRY}, 1, 2, false},
    {"CancelDeclinedRunsAgain", {tk::IDCANCEL, tk::IDNO}, 1, 2, false},
    {"CancelConfirmedQuitsWithFour", {tk::IDCANCEL, tk::IDYES}, 1, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunStatementTest, ::testing::ValuesIn(kRetries),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Small pieces ----

TEST(GroupFileName, ReplacesTheExtensionWithGrp) {
  // The name is cut at its first dot, so app.v2.exe gives app.GRP and not app.v2.GRP. The
  // application's name is used only when the program's is empty. A name without a dot loses
  // everything: NODOT gives GRP alone.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Melodora32.exe", "Melodora32", "Melodora32.GRP"},
      {"app.v2.exe", "App", "app.GRP"},
      {"", "Melo.dora", "Melo.GRP"},
      {"", "Melodora32", "GRP"},
      {"NODOT", "Melodora32", "GRP"},
  };
  for (const auto& [exe, name, file] : cases) EXPECT_EQ(driver::GroupFileName(exe, name), file) << exe << name;
}

TEST(JoinCommandLine, QuotesWhatParsingWouldSplit) {
  EXPECT_EQ(driver::JoinCommandLine({R"(D:\)", R"(C:\users\me\Temp\MLSETUP.LOG)", R"(C:\windows\QLREMOVE.EXE)"}),
            R"(D:\ C:\users\me\Temp\MLSETUP.LOG C:\windows\QLREMOVE.EXE)");
  // A hyphen, a space or a forward slash brings quotes; the backslashes, colons and dots above do
  // not. An empty argument is written as a pair of quotes, or those after it would move up by one
  // place.
  EXPECT_EQ(driver::JoinCommandLine({R"(D:\my-media)", R"(C:\Program Files\a.log)", "C:/x", ""}),
            R"("D:\my-media" "C:\Program Files\a.log" "C:/x" "")");
}

}  // namespace
}  // namespace drivertest
