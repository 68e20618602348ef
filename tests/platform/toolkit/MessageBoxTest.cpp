// Message boxes: the style flags, answers through a driver, and what happens when nothing answers.
#include <gtest/gtest.h>

#include <sstream>

#include "SampleForms.h"
#include "platform/toolkit/Responses.h"
#include "platform/toolkit/Transcript.h"

namespace toolkit_test {
namespace {

TEST(MessageBoxStyles, ButtonsDefaultsAndLeavingAnswers) {
  struct Case {
    int style;
    std::vector<int> buttons;
    int defaultAnswer;
    int leaving;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONSTOP, {IDOK}, IDOK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, IDOK, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION, {IDABORT, IDRETRY, IDIGNORE}, IDABORT, IDABORT},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDCANCEL},
      {292, {IDYES, IDNO}, IDNO, IDNO},  // Yes/No, question, second button default
      {MB_RETRYCANCEL | MB_ICONEXCLAMATION, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
      {MB_OK | MB_DEFBUTTON2, {IDOK}, IDOK, IDOK},  // a default the box does not have
      {9, {IDOK}, IDOK, IDOK},                      // an unknown button set shows OK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(MessageBoxButtons(c.style), c.buttons);
    EXPECT_EQ(MessageBoxDefaultAnswer(c.style), c.defaultAnswer);
    EXPECT_EQ(MessageBoxLeavingAnswer(c.style), c.leaving);
  }
  EXPECT_EQ(DescribeStyle(292), "Yes, No; question icon; default No");
  EXPECT_EQ(ParseAnswer("retry"), IDRETRY);
  EXPECT_EQ(ParseAnswer("7"), IDNO);
  EXPECT_EQ(ParseAnswer("8"), std::nullopt);
  EXPECT_EQ(ParseAnswer("Maybe"), std::nullopt);
}

TEST(MessageBoxes, TheDriversAnswerComesBackForEveryButtonSet) {
  struct Case {
    int style;
    int answer;
  };
  for (const Case& c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL, IDCANCEL}, Case{MB_ABORTRETRYIGNORE, IDIGNORE},
                        Case{MB_YESNOCANCEL, IDNO}, Case{MB_YESNO, IDYES}, Case{MB_RETRYCANCEL, IDRETRY}}) {
    SCOPED_TRACE(c.style);
    Headless h;
    h.app.SetTitle("Project");
    h.script.Answer(c.answer);
    EXPECT_EQ(h.app.MsgBox("Text", c.style), c.answer);
    ASSERT_EQ(h.script.Boxes().size(), 1u);
    EXPECT_EQ(h.script.Boxes()[0].title, "Project");  // no title: the program's own
    EXPECT_FALSE(h.app.Abandoning());
  }
}

TEST(MessageBoxes, AnEmptyTitleIsShownEmptyAndOnlyABoxWithoutOneTakesTheProgramsTitle) {
  Headless h;
  h.app.SetTitle("Project");
  std::ostringstream out;
  {
    TranscriptWriter transcript(h.app, out);
    h.script.Answer(IDOK).Answer(IDOK).Answer(IDOK);
    h.app.MsgBox("No title of its own");
    h.app.MsgBox("A caption not set yet", MB_OK, "");
    h.app.MsgBox("Its own", MB_OK, "Melodora32 Setup");
  }
  ASSERT_EQ(h.script.Boxes().size(), 3u);
  EXPECT_EQ(h.script.Boxes()[0].title, "Project");
  EXPECT_EQ(h.script.Boxes()[1].title, "");
  EXPECT_EQ(h.script.Boxes()[2].title, "Melodora32 Setup");
  // The transcript shows each title as it was shown, and an empty one matches only an empty title on replay.
  EXPECT_NE(out.str().find("Title = Project\nText = No title of its own\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Title = \nText = A caption not set yet\n"), std::string::npos) << out.str();
  const ResponseScript replay = ParseResponses(out.str());
  ASSERT_EQ(replay.steps.size(), 3u);
  EXPECT_EQ(replay.steps[1].title, std::optional<std::string>(""));
}

TEST(MessageBoxes, NothingAnsweringReportsThePromptAndLeaves) {
  Headless h;
  std::vector<std::string> reported;
  h.app.SetProblemSink([&](const std::string& s) { reported.push_back(s); });

  // An answer that is not one of the box's buttons does not count.
  h.script.Answer(IDYES);
  EXPECT_EQ(h.app.MsgBox("Files are missing.", MB_OK | MB_ICONEXCLAMATION, "Sample Setup"), IDOK);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("answer 6 is not a button"), std::string::npos);
  EXPECT_NE(reported[0].find("\"Sample Setup\": \"Files are missing.\""), std::string::npos);
  EXPECT_TRUE(h.app.Abandoning());

  // While leaving, boxes take the leaving answer without further reports.
  EXPECT_EQ(h.app.MsgBox("Retry?", MB_RETRYCANCEL, "T"), IDCANCEL);
  EXPECT_EQ(h.app.MsgBox("Sure?", MB_YESNO, "T"), IDNO);
  EXPECT_EQ(reported.size(), 1u);

  // A box with a choice that nothing answers cannot be guessed: it unwinds.
  Headless fresh;
  try {
    fresh.app.MsgBox("Are you sure you want to Exit?\n\nReally?", 292, "Sample Setup");
    ADD_FAILURE() << "no exception";
  } catch (const PromptUnanswered& e) {
    EXPECT_NE(std::string(e.what()).find("Are you sure you want to Exit?\\n\\nReally?"), std::string::npos);
  }
  EXPECT_TRUE(fresh.app.Abandoning());
  ASSERT_EQ(fresh.app.Problems().size(), 1u);
}

TEST(MessageBoxes, AnUnansweredDialogIsClosedWithItsCloseBox) {
  Headless h;
  frmAsk form(h.app);
  form.Show(kModal);  // the script has nothing for it
  EXPECT_EQ(form.result, 3);
  EXPECT_NE(std::find(form.log.begin(), form.log.end(), "QueryUnload 0"), form.log.end());
  ASSERT_EQ(h.app.Problems().size(), 1u);
  EXPECT_NE(h.app.Problems()[0].find("frmAsk \"Sample Setup\""), std::string::npos);
  EXPECT_NE(h.app.Problems()[0].find("lblPrompt \"Enter a name.\""), std::string::npos);

  // One that refuses to close raises instead of waiting for ever.
  Headless h2;
  frmAsk stubborn(h2.app);
  stubborn.refuseClose = true;
  EXPECT_THROW(stubborn.Show(kModal), PromptUnanswered);
  EXPECT_TRUE(h2.app.ModalForms().empty());
}

}  // namespace
}  // namespace toolkit_test
