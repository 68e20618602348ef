// Message boxes: the style flags, answers through a driver, and what happens when nothing answers.
#include <gtest/gtest.h>

#include "SampleForms.h"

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
      {vbOKOnly | vbCritical, {vbOK}, vbOK, vbOK},
      {vbOKCancel | vbQuestion, {vbOK, vbCancel}, vbOK, vbCancel},
      {vbAbortRetryIgnore | vbExclamation, {vbAbort, vbRetry, vbIgnore}, vbAbort, vbAbort},
      {vbYesNoCancel | vbDefaultButton3, {vbYes, vbNo, vbCancel}, vbCancel, vbCancel},
      {292, {vbYes, vbNo}, vbNo, vbNo},  // Yes/No, question, second button default
      {vbRetryCancel | vbExclamation, {vbRetry, vbCancel}, vbRetry, vbCancel},
      {vbOKOnly | vbDefaultButton2, {vbOK}, vbOK, vbOK},  // a default the box does not have
      {9, {vbOK}, vbOK, vbOK},                            // an unknown button set shows OK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(MessageBoxButtons(c.style), c.buttons);
    EXPECT_EQ(MessageBoxDefaultAnswer(c.style), c.defaultAnswer);
    EXPECT_EQ(MessageBoxLeavingAnswer(c.style), c.leaving);
  }
  EXPECT_EQ(DescribeStyle(292), "Yes, No; question icon; default No");
  EXPECT_EQ(ParseAnswer("retry"), vbRetry);
  EXPECT_EQ(ParseAnswer("7"), vbNo);
  EXPECT_EQ(ParseAnswer("8"), std::nullopt);
  EXPECT_EQ(ParseAnswer("Maybe"), std::nullopt);
}

TEST(MessageBoxes, TheDriversAnswerComesBackForEveryButtonSet) {
  struct Case {
    int style;
    int answer;
  };
  for (const Case& c : {Case{vbOKOnly, vbOK}, Case{vbOKCancel, vbCancel}, Case{vbAbortRetryIgnore, vbIgnore},
                        Case{vbYesNoCancel, vbNo}, Case{vbYesNo, vbYes}, Case{vbRetryCancel, vbRetry}}) {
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

TEST(MessageBoxes, NothingAnsweringReportsThePromptAndLeaves) {
  Headless h;
  std::vector<std::string> reported;
  h.app.SetProblemSink([&](const std::string& s) { reported.push_back(s); });

  // An answer that is not one of the box's buttons does not count.
  h.script.Answer(vbYes);
  EXPECT_EQ(h.app.MsgBox("Files are missing.", vbOKOnly | vbExclamation, "Sample Setup"), vbOK);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("answer 6 is not a button"), std::string::npos);
  EXPECT_NE(reported[0].find("\"Sample Setup\": \"Files are missing.\""), std::string::npos);
  EXPECT_TRUE(h.app.Abandoning());

  // While leaving, boxes take the leaving answer without further reports.
  EXPECT_EQ(h.app.MsgBox("Retry?", vbRetryCancel, "T"), vbCancel);
  EXPECT_EQ(h.app.MsgBox("Sure?", vbYesNo, "T"), vbNo);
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
  form.Show(vbModal);  // the script has nothing for it
  EXPECT_EQ(form.result, 3);
  EXPECT_NE(std::find(form.log.begin(), form.log.end(), "QueryUnload 0"), form.log.end());
  ASSERT_EQ(h.app.Problems().size(), 1u);
  EXPECT_NE(h.app.Problems()[0].find("frmAsk \"Sample Setup\""), std::string::npos);
  EXPECT_NE(h.app.Problems()[0].find("lblPrompt \"Enter a name.\""), std::string::npos);

  // One that refuses to close raises instead of waiting for ever.
  Headless h2;
  frmAsk stubborn(h2.app);
  stubborn.refuseClose = true;
  EXPECT_THROW(stubborn.Show(vbModal), PromptUnanswered);
  EXPECT_TRUE(h2.app.ModalForms().empty());
}

}  // namespace
}  // namespace toolkit_test
