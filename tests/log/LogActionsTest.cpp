// The log operations over the real support library and log writer, read back as the removal utility reads the
// file, and the failure check with the user's answers scripted.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/LogActions.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "support/ExitCode.h"
#include "support/SetupHarness.h"

namespace setuplog {
namespace {

namespace tk = platform::toolkit;
using platform::support::LogActionState;
using platform::support::LogContents;
using platform::support::LogMessageKind;
using platform::support::LogReader;

// Exercises the log operations over the real writer, then parses the file back to compare what was
// stored. The first test covers the quoting of action data alone. The others go through an
// Installation, which scripts the user's answers and reads the log. CheckLogResult is fed both
// made-up results and real writer failures: depending on severity and answers it returns with the
// action still open, or quits. Answers must be queued before the call that fails, since the boxes
// appear inside it.
TEST(LogDataText, ValuesAreQuotedUnescapedAndJoinedByCommaBlank) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Quotes inside a value are not doubled or escaped and blanks are not trimmed, so Q only puts a
  // quote at each end. An empty value still gives a pair of quotes, which keeps the first of two
  // values in its place.
  const Case cases[] = {
      {common::Q("C:\\Melodora32"), "\"C:\\Melodora32\""},
      {common::Q(""), "\"\""},
      {common::Q("Bach \"Goldberg\" Variations"), "\"Bach \"Goldberg\" Variations\""},
      {common::Q(" padded "), "\" padded \""},
      {common::Q2("HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodora", "Settings"),
       "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodora\", \"Settings\""},
      {common::Q2("", "DisplayName"), "\"\", \"DisplayName\""},
      {common::Q2("Melodora32", "Read \"me\""), "\"Melodora32\", \"Read \"me\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

constexpr const char* kLog = "C:\\windows\\MLSETUP.LOG";
constexpr const char* kCaption = "Melodora32 Setup";

// A harness with the helpers the failure tests share.
struct Installation {
  // Logging is not started here. Each test does that itself, because some of them check what
  // happens without it.
  Installation() { h.setup.strSetupCaption = kCaption; }

  LogContents ReadLog() { return LogReader::ReadFile(h.Host(kLog).string()); }

  // Answers every box after the scripted ones: Yes where there is one (confirming the quit), else OK.
  void ThenConfirmEverything() {
    // Handlers are used up in order, one per box, so this must be called after the answers a test
    // scripts for its first boxes. Eight leaves room for the boxes a quit brings up.
    for (int i = 0; i < 8; ++i) {
      h.driver.OnBox([](const tk::MessageBoxRequest& box) -> std::optional<int> {
        // The low four bits of a box style hold its set of buttons. Masking with 15 drops the icon
        // bits, so a Yes/No box is recognised whatever icon it carries.
        return (box.style & 15) == tk::MB_YESNO ? tk::IDYES : tk::IDOK;
      });
    }
  }

  // An index past the last box gives false, so a missing box fails the expectation instead of
  // reading outside the list. The style is part of the match because it tells whether Cancel was
  // offered.
  bool Shown507(std::size_t index, int style) const {
    if (index >= h.Boxes().size()) return false;
    const tk::MessageBoxRequest& box = h.Boxes()[index];
    return box.text == common::LoadMessageText(507) && box.style == style && box.title == kCaption;
  }

  testsupport::SetupHarness h;
};

// Deriving from Installation lets the tests use h and the helpers directly, while a loop can still
// create further Installations of its own.
class LogActionsTest : public ::testing::Test, public Installation {};

TEST_F(LogActionsTest, OperationsReachTheLogWithTheirTextsUnchanged) {
  common::StartLogging(h.setup, kLog);
  EXPECT_FALSE(common::fInLogAction(h.setup));
  // The accented letter and, further down, the inner quotes must come back from the file exactly
  // as they went in.
  common::NewLogAction(h.setup, "CreateDir", common::Q("C:\\Programme\\Mélodora"));
  EXPECT_TRUE(common::fInLogAction(h.setup));
  // A note needs an open action to belong to; it is read back as part of that action and not among
  // the log's messages.
  common::AddLogActionNote(h.setup, "created on the way");
  common::CommitLogAction(h.setup);
  EXPECT_FALSE(common::fInLogAction(h.setup));
  common::NewLogAction(h.setup, "RegValue", common::Q2("HKEY_CURRENT_USER\\Software\\Melodora", "Last \"played\""));
  common::AbortLogAction(h.setup);
  // These three are written with no action open, so they are read back as messages of the log
  // itself, in the order they were written.
  common::WriteLogNote(h.setup, "a note");
  common::WriteLogWarning(h.setup, "a warning");
  common::WriteLogError(h.setup, "an error");
  common::StopLogging(h.setup);

  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_FALSE(h.setup.log.InLogFailure);

  const LogContents log = ReadLog();
  ASSERT_FALSE(log.problem.has_value()) << log.problem->description;
  // Starting the log writes messages 2007 to 2009 as its heading lines, ahead of the first action.
  EXPECT_EQ(log.header, (std::vector<std::string>{common::LoadMessageText(2007), common::LoadMessageText(2008),
                                                  common::LoadMessageText(2009)}));
  ASSERT_EQ(log.actions.size(), 2u);
  EXPECT_EQ(log.actions[0].key, "CreateDir");
  EXPECT_EQ(log.actions[0].data, "\"C:\\Programme\\Mélodora\"");
  EXPECT_EQ(log.actions[0].notes, std::vector<std::string>{"created on the way"});
  EXPECT_EQ(log.actions[0].state, LogActionState::Committed);
  EXPECT_EQ(log.actions[1].key, "RegValue");
  EXPECT_EQ(log.actions[1].data, "\"HKEY_CURRENT_USER\\Software\\Melodora\", \"Last \"played\"\"");
  EXPECT_EQ(log.actions[1].state, LogActionState::Aborted);

  ASSERT_EQ(log.messages.size(), 3u);
  EXPECT_EQ(log.messages[0].kind, LogMessageKind::Note);
  EXPECT_EQ(log.messages[0].text, "a note");
  EXPECT_EQ(log.messages[1].kind, LogMessageKind::Warning);
  EXPECT_EQ(log.messages[1].heading1, "WARNING:");
  EXPECT_EQ(log.messages[1].heading2, "DURING THIS ACTION:");
  EXPECT_EQ(log.messages[1].text, "a warning");
  EXPECT_EQ(log.messages[2].kind, LogMessageKind::Error);
  EXPECT_EQ(log.messages[2].heading1, "ERROR:");
  EXPECT_EQ(log.messages[2].heading2, "DURING THIS ACTION:");
  // Set because StopLogging wrote the closing mark.
  EXPECT_TRUE(log.fEnded);
}

// Logging was never started, so even a commit and an abort with nothing open pass without a box.
// With logging on, the same commit is a fatal failure, as WriterFailureOfACommitQuitsWithCode4
// shows. The log file must not be created either.
TEST_F(LogActionsTest, WithoutLoggingEveryOperationSucceedsSilently) {
  common::NewLogAction(h.setup, "SharedFile", common::Q("C:\\windows\\system32\\x.dll"));
  common::AddLogActionNote(h.setup, "note");
  common::CommitLogAction(h.setup);
  common::AbortLogAction(h.setup);
  common::WriteLogError(h.setup, "error");
  common::StopLogging(h.setup);
  EXPECT_FALSE(common::fInLogAction(h.setup));
  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_FALSE(h.setup.log.InLogFailure);
  EXPECT_FALSE(h.Exists(kLog));
}

TEST_F(LogActionsTest, ZeroResultIsSuccessForEitherSeverity) {
  // No answer is queued because a zero result returns before any box is shown.
  for (int severity : {1, 2}) common::CheckLogResult(h.setup, 0, severity);
  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_FALSE(h.setup.log.InLogFailure);
}

TEST_F(LogActionsTest, NoteFailureAnsweredOkGoesOnWithTheActionOpen) {
  common::StartLogging(h.setup, kLog);
  common::NewLogAction(h.setup, "PrivateFile", common::Q("C:\\Melodora32\\Melodora32.exe"));
  h.driver.Answer(tk::IDOK);

  // ExitCodeOf gives no value when the call returns normally, so nullopt means that the
  // installation goes on.
  EXPECT_EQ(testsupport::ExitCodeOf([&] { common::CheckLogResult(h.setup, platform::support::ERROR_WRITE_FAULT, 1); }),
            std::nullopt);
  EXPECT_TRUE(Shown507(0, tk::MB_ICONEXCLAMATION | tk::MB_OKCANCEL));
  EXPECT_FALSE(h.setup.log.InLogFailure);
  // The failed note costs only the note. The action around it stays open, and the commit below
  // still closes it as committed.
  EXPECT_TRUE(common::fInLogAction(h.setup));

  common::CommitLogAction(h.setup);
  const LogContents log = ReadLog();
  ASSERT_EQ(log.actions.size(), 1u);
  EXPECT_EQ(log.actions[0].state, LogActionState::Committed);
}

TEST_F(LogActionsTest, NoteOutsideAnyActionFailsAsTheWriterReportsIt) {
  common::StartLogging(h.setup, kLog);
  h.driver.Answer(tk::IDOK);
  // Here the failure comes from the writer itself, which refuses a note without an open action.
  // The box with OK and Cancel shows that notes are checked with severity 1.
  common::AddLogActionNote(h.setup, "no action is open");
  EXPECT_TRUE(Shown507(0, tk::MB_ICONEXCLAMATION | tk::MB_OKCANCEL));
  EXPECT_FALSE(h.setup.log.InLogFailure);
}

TEST_F(LogActionsTest, FailuresThatEndTheInstallationQuitWithCode4) {
  struct Case {
    const char* name;
    int severity;
    int answer;  // to the 507 box
    int style;
  };
  // Severity 1 leaves the choice to the user and quits only on Cancel. Severity 2 offers OK alone,
  // so the same answer that continues after a note leads to the quit here.
  const Case cases[] = {
      {"note failure, Cancel", 1, tk::IDCANCEL, tk::MB_ICONEXCLAMATION | tk::MB_OKCANCEL},
      {"fatal failure", 2, tk::IDOK, tk::MB_ICONEXCLAMATION | tk::MB_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation run;  // each case ends an installation of its own
    // The scripted answer goes in first so that the 507 box gets it; the general answers then
    // confirm the quit that follows.
    run.h.driver.Answer(c.answer);
    run.ThenConfirmEverything();
    EXPECT_EQ(testsupport::ExitCodeOf([&] { common::CheckLogResult(run.h.setup, 5, c.severity); }),
              common::kExitUserAborted);
    EXPECT_TRUE(run.Shown507(0, c.style));
  }
}

TEST_F(LogActionsTest, WriterFailureOfACommitQuitsWithCode4) {
  common::StartLogging(h.setup, kLog);
  h.driver.Answer(tk::IDOK);
  ThenConfirmEverything();
  // Committing with no action open makes the writer fail. A commit is checked as fatal, so the box
  // has no Cancel and the installation quits.
  EXPECT_EQ(testsupport::ExitCodeOf([&] { common::CommitLogAction(h.setup); }),
            common::kExitUserAborted);  // nothing to commit
  EXPECT_TRUE(Shown507(0, tk::MB_ICONEXCLAMATION | tk::MB_OK));
}

TEST_F(LogActionsTest, DeclinedQuitReturnsAndClearsTheFailureFlag) {
  h.driver.Answer(tk::IDOK);  // the 507 box
  h.driver.OnBox([](const tk::MessageBoxRequest& box) -> std::optional<int> {
    return (box.style & 15) == tk::MB_YESNO ? std::optional<int>(tk::IDNO) : std::nullopt;
  });
  // Even a fatal failure returns to the caller when the user answers No to quitting. The flag must
  // be cleared on that way out as well, or the next failure would be taken for one inside a
  // report.
  EXPECT_EQ(testsupport::ExitCodeOf([&] { common::CheckLogResult(h.setup, 5, 2); }), std::nullopt);
  EXPECT_FALSE(h.setup.log.InLogFailure);
}

TEST_F(LogActionsTest, FailureWhileReportingOneStopsLoggingAndQuitsWith5) {
  common::StartLogging(h.setup, kLog);
  common::NewLogAction(h.setup, "SharedFile", common::Q("C:\\windows\\system32\\x.dll"));
  h.setup.log.InLogFailure = true;  // as inside the report of an earlier failure
  ThenConfirmEverything();
  // Severity 1 would normally offer Cancel, but with the flag already set the severity no longer
  // counts: the box has OK alone and the exit is the fatal one. Logging is switched off on the
  // way, so that reporting cannot fail over and over.
  EXPECT_EQ(testsupport::ExitCodeOf([&] { common::CheckLogResult(h.setup, 1, 1); }), common::kExitFatal);
  EXPECT_FALSE(h.support.Writer().IsLoggingEnabled());
  EXPECT_TRUE(Shown507(0, tk::MB_ICONEXCLAMATION | tk::MB_OK));
  // The log is closed properly even on this path, and its end can be read back.
  EXPECT_TRUE(ReadLog().fEnded);
}

}  // namespace
}  // namespace setuplog
