/*
 * Checks the message boxes of the setup: what they show, what they return and what they write to
 * the log. Answers are queued on the harness's driver before the box is opened, and the log is
 * then read back from the host's disk. Logging is off until a test calls StartLog, so the
 * behaviour before that can be tested too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/CommonTestSupport.h"
#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/Constants.h"

namespace {

using platform::support::LogMessageKind;
namespace tk = platform::toolkit;

class MessageBoxes : public testing::Test {
 protected:
  MessageBoxes() { commontest::PrepareSetup(h); }

  void StartLog() { common::StartLogging(h.setup, kLog); }
  // Reads the file anew at each call, so entries written since the last call are included.
  std::vector<platform::support::LogMessage> LogMessages() {
    return platform::support::LogReader::ReadFile(h.Host(kLog).string()).messages;
  }

  static constexpr const char* kLog = "C:\\windows\\SETUP.LOG";
  testsupport::SetupHarness h;
};

TEST_F(MessageBoxes, ShowMessageShowsTheDefaultPointerAndPutsTheOldOneBack) {
  tk::Screen& screen = h.toolkit.TheScreen();
  // A pointer other than the default, so that both the change and the return to it can be seen.
  screen.SetMousePointer(tk::kHourglass);
  std::optional<int> pointerDuringBox;
  h.driver.OnBox([&](const tk::MessageBoxRequest&) -> std::optional<int> {
    // Read inside the answer, the one moment when the box is open.
    pointerDuringBox = screen.MousePointer();
    return tk::IDNO;
  });
  EXPECT_EQ(common::ShowMessage(h.setup, "Continue?", tk::MB_YESNO | tk::MB_ICONQUESTION, "Title"), tk::IDNO);
  EXPECT_EQ(pointerDuringBox, tk::kDefault);
  EXPECT_EQ(screen.MousePointer(), tk::kHourglass);
  ASSERT_EQ(h.Boxes().size(), 1u);
  EXPECT_EQ(h.Boxes()[0].text, "Continue?");
  EXPECT_EQ(h.Boxes()[0].style, tk::MB_YESNO | tk::MB_ICONQUESTION);
  EXPECT_EQ(h.Boxes()[0].title, "Title");

  // A box nobody answers still gives the pointer back on its way out.
  EXPECT_THROW(common::ShowMessage(h.setup, "Again?", tk::MB_YESNO, "Title"), tk::PromptUnanswered);
  // The single queued answer is used up, so the second box throws; the pointer must be restored
  // while the exception passes through.
  EXPECT_EQ(screen.MousePointer(), tk::kHourglass);
}

TEST_F(MessageBoxes, ShowMessageLogsNothing) {
  StartLog();
  h.driver.Answer(tk::IDOK);
  common::ShowMessage(h.setup, "Just a question", tk::MB_OK, "T");
  EXPECT_TRUE(LogMessages().empty());
}

// Each entry is the text of the box followed by a line with the name of the button pressed. Kind 2
// and ShowWarningMessage make warnings; the kinds 1 and 7 make errors.
TEST_F(MessageBoxes, ErrorsAndWarningsAreLoggedWithTheAnswer) {
  struct Case {
    int style;
    int answer;
    int logKind;  // 0: ShowWarningMessage
    std::string name;
    LogMessageKind kind;
  };
  const Case cases[] = {
      {tk::MB_OK, tk::IDOK, 1, "OK", LogMessageKind::Error},
      {tk::MB_OKCANCEL, tk::IDCANCEL, 1, "Cancel", LogMessageKind::Error},
      {tk::MB_ABORTRETRYIGNORE, tk::IDABORT, 1, "Abort", LogMessageKind::Error},
      {tk::MB_ABORTRETRYIGNORE, tk::IDRETRY, 2, "Retry", LogMessageKind::Warning},
      {tk::MB_ABORTRETRYIGNORE, tk::IDIGNORE, 1, "Ignore", LogMessageKind::Error},
      {tk::MB_YESNO, tk::IDYES, 0, "Yes", LogMessageKind::Warning},
      {tk::MB_YESNO, tk::IDNO, 7, "No", LogMessageKind::Error},  // any kind but 2 is an error
  };
  StartLog();
  // All answers are queued first and used in order, so the loop below must go through the cases in
  // the same sequence.
  for (const Case& c : cases) h.driver.Answer(c.answer);
  const std::string text = "First paragraph.\n\nSecond paragraph.";
  for (const Case& c : cases) {
    const std::int16_t answer = c.logKind == 0 ? common::ShowWarningMessage(h.setup, text, c.style, "T")
                                               : common::ShowErrorMessage(h.setup, text, c.style, "T", c.logKind);
    EXPECT_EQ(answer, c.answer);
  }
  const auto messages = LogMessages();
  // Stops the test on a wrong count, since the loop below uses the same index for both lists.
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(messages[i].kind, cases[i].kind);
    EXPECT_EQ(messages[i].text, text + "\n(User Responded with '" + cases[i].name + "')");
  }
}

// Leaving out the last argument must have the same effect as kind 1.
TEST_F(MessageBoxes, TheDefaultLogKindIsAnError) {
  StartLog();
  h.driver.Answer(tk::IDOK);
  common::ShowErrorMessage(h.setup, "Failed.", tk::MB_OK, "T");
  const auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, LogMessageKind::Error);
  EXPECT_EQ(messages[0].text, "Failed.\n(User Responded with 'OK')");
}

// StartLog is left out on purpose: the answer must still come back, and a second box would mean
// that the missing log was reported to the user.
TEST_F(MessageBoxes, BeforeLoggingStartsAnErrorBoxIsShownAndAnswered) {
  h.driver.Answer(tk::IDRETRY);
  EXPECT_EQ(common::ShowErrorMessage(h.setup, "Failed.", tk::MB_RETRYCANCEL, "T"), tk::IDRETRY);
  EXPECT_EQ(h.Boxes().size(), 1u) << "no complaint about the log";
}

// A box whose answer is no button of the standard set (a system that failed to show it answers 0).
class OddAnswerBackend : public tk::headless::HeadlessBackend {
 public:
  // Returns at once, without asking the driver for an answer.
  int MessageBox(const tk::MessageBoxRequest&) override { return 0; }
};

TEST(MessageBoxesOdd, AnAnswerOutsideTheSetIsLoggedAsUnknown) {
  testsupport::SetupHarness h;
  // The harness's toolkit is tied to its own driver, so this test builds a toolkit and a setup
  // around the odd backend. The machine and files remain the harness's, which is why h.Host finds
  // the log.
  OddAnswerBackend backend;
  tk::Toolkit toolkit(backend);
  common::Setup setup(h.machine, h.files, toolkit, h.support);
  common::StartLogging(setup, "C:\\windows\\ODD.LOG");
  // The odd answer is passed on to the caller unchanged; only the log gives it a name.
  EXPECT_EQ(common::ShowErrorMessage(setup, "Odd.", tk::MB_OK, "T"), 0);
  const auto messages = platform::support::LogReader::ReadFile(h.Host("C:\\windows\\ODD.LOG").string()).messages;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Odd.\n(User Responded with '(Unknown)')");
}

TEST_F(MessageBoxes, InitStringResourcesLoadsTheMessageCaption) {
  // PrepareSetup has already stored the very text expected below, so without clearing it the test
  // would pass even if nothing were loaded.
  h.setup.strMessageCaption.clear();
  common::InitStringResources(h.setup);
  EXPECT_EQ(h.setup.strMessageCaption, "Setup Message");
  EXPECT_TRUE(h.Boxes().empty());
}

}  // namespace
