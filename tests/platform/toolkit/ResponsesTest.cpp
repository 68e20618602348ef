// Response files and transcripts: parsing with line numbers, answering a run in order and by rule, cancelling a
// progress window at a chosen point, unanswered prompts, and transcripts that replay to themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "SampleForms.h"
#include "platform/toolkit/Responses.h"
#include "platform/toolkit/RunOptions.h"
#include "platform/toolkit/Transcript.h"
#include "support/TempDir.h"

namespace toolkit_test {
namespace {

// What is left of a run after its toolkit is gone: plain copies, so tests can compare two runs
// without keeping either backend alive.
struct Outcome {
  int code = 0;
  std::string transcript;
  std::vector<std::string> problems;
};

// Runs the sample program against a response file's text, recording a transcript.
Outcome RunWith(const std::string& responses) {
  headless::HeadlessBackend backend;
  Toolkit app(backend);
  // Malformed text throws ResponseFileError here, before the sample has shown anything, so a test
  // that passes bad text never gets an Outcome.
  ResponseDriver driver(app, ParseResponses(responses));
  backend.SetDriver(&driver);
  std::ostringstream out;
  Outcome o;
  {
    // The writer lives in its own block so that it has ended before `out` is read; anything it
    // writes on ending is then part of the text.
    TranscriptWriter transcript(app, out);
    o.code = RunSample(app);
  }
  o.transcript = out.str();
  o.problems = app.Problems();
  return o;
}

// An exact, case-sensitive search. An empty needle is found in any text, so an empty fragment in a
// table would check nothing.
bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The sample's progress moves in steps of 10 %. The first watch fires at 50 % and its Exit box is
// answered No; the second fires two events later and its box is answered Yes, which ends the run.
// The rule stands outside this order. The last pattern differs in case from the box's text on
// purpose: TextLike ignores case.
const char* const kAnswers = R"(; Answers for the sample program.
[Form frmAsk]
Type.txtName = Melodora
Pick.cboKind = Compact
Press = cmdOK

[Rule MsgBox]
TextLike = Install *
Answer = Yes

[Watch frmProgress]
When = picStatus >= 50
Press = cmdExit

[MsgBox]
Title = Sample Setup
Text = Are you sure you want to Exit?
Answer = No

[Watch frmProgress]
AfterEvents = 2
Press = Cancel

[MsgBox]
TextLike = are you SURE*
Answer = Yes
)";

TEST(ResponseFiles, AnswerARunInOrderAndByRule) {
  const Outcome o = RunWith(kAnswers);
  // The sample returns 3 when the run is given up and 6 when it goes through to the end; the tests
  // below rely on both.
  EXPECT_EQ(o.code, 3);
  // The streamed text is evaluated only when the check fails, and then there is a first problem to
  // show.
  EXPECT_TRUE(o.problems.empty()) << o.problems.front();
  // The first Cancel came at 50 % and was declined, the second two events later.
  EXPECT_TRUE(
      Contains(o.transcript, "Shows.picStatus = 50%\nShows.cmdExit = Cancel\nAfterEvents = 5\nPress = cmdExit"));
  // Counting starts again after a press: 10 % to 50 % were the five events above, 60 % and 70 %
  // are the two here. A moment given as When is also written as a count, so a replay does not
  // depend on the condition.
  EXPECT_TRUE(
      Contains(o.transcript, "Shows.picStatus = 70%\nShows.cmdExit = Cancel\nAfterEvents = 2\nPress = cmdExit"));
  EXPECT_TRUE(Contains(o.transcript, "Type.txtName = Melodora\nPick.cboKind = Compact\nPress = cmdOK"));
  // A value with line breaks is written in quotes with \n escapes, because an entry has to stay on
  // one line.
  EXPECT_TRUE(Contains(o.transcript, "Text = \"Install Melodora?\\n\\nIt takes a moment.\""));
  // 292 is 4 + 32 + 256: MB_YESNO, MB_ICONQUESTION and MB_DEFBUTTON2. The words stand in a comment
  // for the reader; the Style line carries the number.
  EXPECT_TRUE(Contains(o.transcript, "; Yes, No; question icon; default No\nStyle = 292\nAnswer = No"));
}

TEST(ResponseFiles, ProgressWindowIsCancelledAtTheChosenPoint) {
  struct Case {
    const char* watch;
    const char* shownAtCancel;
  };
  // Events come at 10 %, 20 % and so on, so the seventh shows 70 %. A threshold between two steps
  // fires at the next one: 85 is first reached at 90 %. The "shows" form waits for the text
  // itself, and file4.dat is the file on display at 40 %.
  const Case cases[] = {
      {"AfterEvents = 1", "10%"},
      {"AfterEvents = 7", "70%"},
      {"When = picStatus shows 30%", "30%"},
      {"When = picStatus >= 85", "90%"},
      {"When = lblFile shows C:\\Sample\\file4.dat", "40%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.watch);
    // The first box lets the installation start; the last one confirms the exit that the press
    // asks for. Only the condition differs between cases.
    const Outcome o = RunWith(std::string("[Form frmAsk]\nPress = OK\n[MsgBox]\nAnswer = Yes\n[Watch frmProgress]\n") +
                              c.watch + "\nPress = cmdExit\n[MsgBox]\nAnswer = Yes\n");
    EXPECT_EQ(o.code, 3);
    EXPECT_TRUE(o.problems.empty());
    // The fragment stops before the count, which differs from case to case. It still ties the
    // percentage to the press, since AfterEvents is written only where a watch acted.
    EXPECT_TRUE(Contains(
        o.transcript, std::string("Shows.picStatus = ") + c.shownAtCancel + "\nShows.cmdExit = Cancel\nAfterEvents"));
  }
  // A watch whose moment never comes leaves the run alone.
  const Outcome done = RunWith(
      "[Form frmAsk]\nPress = OK\n[MsgBox]\nAnswer = Yes\n[Watch frmProgress]\nWhen = picStatus >= 101\n"
      "Press = cmdExit\n[MsgBox]\nAnswer = OK\n");
  // The sample stops at 100 %, so a threshold of 101 is never met and the run reaches its normal
  // end.
  EXPECT_EQ(done.code, 6);
}

TEST(ResponseFiles, UnansweredPromptsAreNamedAndTheRunLeaves) {
  struct Case {
    const char* name;
    std::string responses;
    std::vector<std::string> problem;  // fragments of the one report
    const char* transcript;            // a fragment of the transcript
  };
  // The first file runs out of steps after the dialog. In the second the next step is for another
  // form; it is not skipped in search of a match, and the report names it with its line. In the
  // last two the step is found but cannot be carried out, and the dialog is closed through its
  // close box, hence "Close = yes".
  const Case cases[] = {
      {"a question the file does not answer",
       "[Form frmAsk]\nPress = OK\n",
       {"Sample Setup", "Install ?", "Yes, No", "no further answers in order"},
       "; UNANSWERED: no answer for message box"},
      {"a dialog other than the one expected",
       "[Form frmOther]\nPress = OK\n",
       {"dialog frmAsk \"Sample Setup\"", "lblPrompt \"Enter a name.\"", "expects [Form frmOther] at line 1"},
       "[Form frmAsk]\nCaption = Sample Setup\nShows.lblPrompt = Enter a name.\nShows.cmdOK = OK\n"
       "Shows.cmdCancel = Cancel\nClose = yes"},
      {"an action the dialog cannot take",
       "[Form frmAsk]\nPick.cboKind = Nothing\nPress = OK\n",
       {"[Form frmAsk] at line 1: cboKind of frmAsk has no item 'Nothing'"},
       "Close = yes"},
      {"a control the dialog does not have",
       "[Form frmAsk]\nPress = cmdMissing\n",
       {"frmAsk has no control 'cmdMissing'"},
       "Close = yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunWith(c.responses);
    // A Yes/No box without an answer throws PromptUnanswered out of MsgBox. RunWith does not catch
    // it, so the sample itself has to turn it into its return code.
    EXPECT_EQ(o.code, 3);
    // Exactly one report: once the program is leaving, later boxes take their leaving answer
    // silently. This is an ASSERT because the checks below index the first entry.
    ASSERT_EQ(o.problems.size(), 1u);
    for (const std::string& fragment : c.problem) EXPECT_TRUE(Contains(o.problems[0], fragment)) << o.problems[0];
    EXPECT_TRUE(Contains(o.transcript, c.transcript)) << o.transcript;
  }
}

TEST(ResponseFiles, AnsweredByLeavingAfterAnUnansweredPrompt) {
  // The dialog goes unanswered; its close box leaves, and the boxes after it take the leaving answer.
  headless::HeadlessBackend backend;
  Toolkit app(backend);
  ResponseDriver driver(app, ParseResponses("[Rule MsgBox]\nTextLike = Really*\nAnswer = Retry\n"));
  backend.SetDriver(&driver);
  frmAsk form(app);
  // The file has only a rule for boxes, so nothing answers the dialog. That is the one problem
  // counted at the end.
  form.Show(kModal);
  EXPECT_TRUE(app.Abandoning());
  // The rule's pattern does not match this text, so the box gets the leaving answer of its button
  // set, which is Cancel for Yes/No/Cancel.
  EXPECT_EQ(app.MsgBox("Sure?", MB_YESNOCANCEL, "T"), IDCANCEL);
  // The leaving answer here would be IDCANCEL, so IDRETRY can only have come from the rule.
  EXPECT_EQ(app.MsgBox("Really?", MB_RETRYCANCEL, "T"), IDRETRY);  // rules for boxes still answer
  EXPECT_EQ(app.Problems().size(), 1u);
}

TEST(ResponseFiles, ACatchAllRuleAnswersOnlyBoxesThatHaveItsAnswer) {
  headless::HeadlessBackend backend;
  Toolkit app(backend);
  ResponseDriver driver(app, ParseResponses("[Rule MsgBox]\nTextLike = *\nAnswer = OK\n"));
  backend.SetDriver(&driver);
  EXPECT_EQ(app.MsgBox("Done.", MB_OK, "T"), IDOK);
  EXPECT_EQ(app.MsgBox("Go on?", MB_OKCANCEL, "T"), IDOK);
  // This has to hold before the last box is tried: in a program that is already leaving, a Yes/No
  // box would return IDNO instead of throwing.
  EXPECT_FALSE(app.Abandoning());
  // The pattern matches, but the box has no OK button. The rule is passed over and nothing else is
  // left to answer.
  EXPECT_THROW(app.MsgBox("Create the directory?", MB_YESNO, "T"), PromptUnanswered);
}

TEST(ResponseFiles, ALongFileIsCheckedWholeBeforeTheRunAndEachStepAnswersInItsTurn) {
  // Thousands of boxes with shown windows, comments and both kinds of line end between them: each box takes its own
  // step, every step keeps the line it stands on, and a mistake after the last step is still found up front.
  constexpr int kBoxes = 5000;
  // The byte order mark adds no line and a CRLF counts as one line end, so these are four lines.
  std::string content = "\xEF\xBB\xBF; generated\r\n[Rule MsgBox]\r\nText = Sure?\r\nAnswer = Yes\r\n";
  int lines = 4;
  std::vector<int> boxLine;
  for (int i = 0; i < kBoxes; ++i) {
    content += "\n[Shown frmProgress]\nShows.picStatus = " + std::to_string(i % 100) + "%\n; box\r\n";
    lines += 4;
    // The blank line, the section, its value and the comment are four lines, and the box's header
    // is the next. For box 0 that is 4 + 4 + 1 = 9.
    boxLine.push_back(lines + 1);
    content += "[MsgBox]\nText = Box " + std::to_string(i) + "\nAnswer = " + (i % 2 ? "Yes" : "No") + "\n";
    lines += 3;
  }
  try {
    ParseResponses(content + "[MsgBox]\nAnswer = Maybe\n", "long.ini");
    ADD_FAILURE() << "no error";
  } catch (const ResponseFileError& e) {
    // The added header is at lines + 1 and its faulty Answer one below: with 4 + 7 * 5000 = 35004
    // lines before them, the error names 35006.
    EXPECT_EQ(e.Line(), lines + 2);
  }

  ResponseScript script = ParseResponses(content, "long.ini");
  // One rule, then a shown window and a box for each round: 10001 steps in file order.
  ASSERT_EQ(script.steps.size(), 1u + 2 * kBoxes);
  for (int i : {0, 1, kBoxes / 2, kBoxes - 1}) {
    // Index 0 is the rule and 1 the first shown window, so box i is at 2 + 2i.
    const ResponseStep step = script.steps[2 + 2 * static_cast<std::size_t>(i)];
    EXPECT_EQ(DescribeStep(step), "[MsgBox] at line " + std::to_string(boxLine[static_cast<std::size_t>(i)]));
    EXPECT_EQ(step.text, "Box " + std::to_string(i));
  }

  headless::HeadlessBackend backend;
  Toolkit app(backend);
  // The script is moved into the driver, so its steps have to be checked before this point.
  ResponseDriver driver(app, std::move(script));
  backend.SetDriver(&driver);
  for (int i = 0; i < kBoxes; ++i) {
    // The rule is used again and again between the ordered boxes. It must not use up a step, or
    // the next numbered box would get the wrong answer.
    if (i % 100 == 0) {
      EXPECT_EQ(app.MsgBox("Sure?", MB_YESNO, "T"), IDYES);
    }
    // Stops at the first mismatch: once the order has slipped, the boxes after it would fail as
    // well.
    ASSERT_EQ(app.MsgBox("Box " + std::to_string(i), MB_YESNO, "T"), i % 2 ? IDYES : IDNO) << i;
  }
  // No progress window was ever shown here, so the [Shown] steps neither hold up the boxes behind
  // them nor count as unused.
  EXPECT_TRUE(driver.Unused().empty());
  // A step answers once. The step for Box 0 is spent and the rule's text is "Sure?", so nothing
  // matches.
  EXPECT_THROW(app.MsgBox("Box 0", MB_YESNO, "T"), PromptUnanswered);
}

TEST(Transcripts, ATranscriptReplaysToTheSameTranscript) {
  const Outcome first = RunWith(kAnswers);
  // Checked separately so that a transcript the parser rejects is reported as that, not as an
  // exception from the replay below.
  ASSERT_NO_THROW(ParseResponses(first.transcript));
  const Outcome replay = RunWith(first.transcript);
  EXPECT_EQ(replay.code, first.code);
  EXPECT_EQ(replay.transcript, first.transcript);

  // An unanswered run replays to the same record too, report included.
  const Outcome broken = RunWith("[Form frmAsk]\nPress = OK\n");
  // The UNANSWERED note begins with ';' and is read as a comment. It supplies no answer, so the
  // replay fails at the same box with the same report.
  const Outcome brokenReplay = RunWith(broken.transcript);
  EXPECT_EQ(brokenReplay.transcript, broken.transcript);
  EXPECT_EQ(brokenReplay.problems, broken.problems);
}

TEST(Transcripts, WatchesOnTheSameWindowKeepTheirOwnMomentsAndReplay) {
  // Clicking the label does nothing, so the three watches follow each other with no box between them.
  const Outcome first = RunWith(
      "[Form frmAsk]\nPress = OK\n[MsgBox]\nAnswer = Yes\n"
      "[Watch frmProgress]\nWhen = picStatus >= 25\nPress = lblFile\n"
      "[Watch frmProgress]\nWhen = picStatus >= 50\nPress = lblFile\n"
      "[Watch frmProgress]\nWhen = picStatus >= 90\nPress = lblFile\n"
      "[MsgBox]\nAnswer = OK\n");
  EXPECT_EQ(first.code, 6);
  EXPECT_TRUE(first.problems.empty());
  // The moments in events: 25 is first reached at 30 %, the third event; 50 % is two events on; 90
  // % is four after that. If the counts ran from the start of the window they would read 3, 5 and
  // 9.
  for (const char* moment : {"Shows.picStatus = 30%\nShows.cmdExit = Cancel\nAfterEvents = 3\nPress = lblFile\n\n",
                             "Shows.picStatus = 50%\nShows.cmdExit = Cancel\nAfterEvents = 2\nPress = lblFile\n\n",
                             "Shows.picStatus = 90%\nShows.cmdExit = Cancel\nAfterEvents = 4\nPress = lblFile\n\n"}) {
    EXPECT_TRUE(Contains(first.transcript, moment)) << moment << "\n" << first.transcript;
  }
  // The replayed file holds counts where the first one held conditions, and both have to lead to
  // the same clicks.
  const Outcome replay = RunWith(first.transcript);
  EXPECT_EQ(replay.transcript, first.transcript);
}

TEST(Transcripts, RecordsShownWindowsAndMergesTyping) {
  headless::HeadlessBackend backend;
  Toolkit app(backend);
  headless::ScriptedDriver script(app);
  backend.SetDriver(&script);
  std::ostringstream out;
  {
    TranscriptWriter transcript(app, out);
    frmAsk form(app);
    script.OnForm("frmAsk", [&](Form&, UserInput& u) {
      // Type gives the whole text of the box, not an addition to it, so the transcript needs only
      // the last of several in a row.
      u.Type(form.txtName, "Mel");
      u.Type(form.txtName, "Melo");
      u.PressKey(form, VK_RETURN);
    });
    frmProgress progress(app);
    progress.lblFile.SetCaption("C:\\x\\a b");
    // Shown without kModal, so the call returns and the dialog can be opened while this window
    // stays up.
    progress.Show();
    form.Show(kModal);
  }
  const std::string t = out.str();
  // Backslashes and inner blanks need no quotes; in an unquoted value a backslash stands for
  // itself.
  EXPECT_TRUE(Contains(t, "[Shown frmProgress]\nCaption = Sample Setup\nShows.lblFile = C:\\x\\a b\n"));
  EXPECT_TRUE(Contains(t, "Type.txtName = Melo\nKey = Enter\n"));
  // The line end matters: without it the fragment would also be found in "Melo".
  EXPECT_FALSE(Contains(t, "Type.txtName = Mel\n"));
  EXPECT_FALSE(Contains(t, "Press = cmdOK"));  // the key press is what the user did
}

TEST(Transcripts, AKeyHeldWhileOthersArePressedIsWrittenAsItsTwoHalvesAndReplays) {
  // The user tabs to the OK button, holds Space on it, presses A meanwhile, then lets Space go: OK is pressed on the
  // release.
  const auto run = [](const std::function<void(Toolkit&, headless::HeadlessBackend&, frmAsk&)>& answer) {
    headless::HeadlessBackend backend;
    Toolkit app(backend);
    std::ostringstream out;
    frmAsk form(app);
    {
      TranscriptWriter transcript(app, out);
      answer(app, backend, form);
    }
    // Checked for the recording and the replay alike: 1 is the result of a dialog left through OK.
    EXPECT_EQ(form.result, 1);
    return out.str();
  };
  const std::string recorded = run([](Toolkit& app, headless::HeadlessBackend& backend, frmAsk& form) {
    headless::ScriptedDriver script(app);
    backend.SetDriver(&script);
    script.OnForm("frmAsk", [&](Form&, UserInput& u) {
      u.PressKey(form, VK_TAB);  // to cboKind
      u.PressKey(form, VK_TAB);  // to cmdOK
      u.KeyDown(form, VK_SPACE);
      // A is pressed and released with nothing between, so it is written as one Key with its code,
      // 65. Space has A between its halves and needs KeyDown and KeyUp.
      u.KeyDown(form, 'A');
      u.KeyUp(form, 'A');
      u.KeyUp(form, VK_SPACE);
    });
    form.Show(kModal);
    // The driver is local to this lambda while the backend lives on in `run`, so it is detached
    // before it goes out of scope.
    backend.SetDriver(nullptr);
  });
  EXPECT_TRUE(Contains(recorded, "Key = Tab\nKey = Tab\nKeyDown = Space\nKey = 65\nKeyUp = Space\n")) << recorded;
  const std::string replayed = run([&](Toolkit& app, headless::HeadlessBackend& backend, frmAsk& form) {
    ResponseDriver driver(app, ParseResponses(recorded));
    backend.SetDriver(&driver);
    form.Show(kModal);
    backend.SetDriver(nullptr);
  });
  EXPECT_EQ(replayed, recorded);
}

TEST(Transcripts, WhatIsDoneInADialogOpenedByAClickIsRecordedAndReplays) {
  const auto run = [](const std::function<void(Toolkit&, headless::HeadlessBackend&, frmAsk&, frmAsk&)>& answer) {
    headless::HeadlessBackend backend;
    Toolkit app(backend);
    std::ostringstream out;
    frmAsk outer(app), inner(app);
    // Replaces the form's own click handling. The modal Show returns only when the inner dialog is
    // closed, so the outer one outlasts it.
    outer.cmdOK.OnClick = [&] {
      inner.Show(kModal);
      outer.Unload();
    };
    {
      TranscriptWriter transcript(app, out);
      answer(app, backend, outer, inner);
    }
    EXPECT_EQ(inner.chosenName, "Inner");
    return out.str();
  };
  const std::string recorded = run([](Toolkit& app, headless::HeadlessBackend& backend, frmAsk& outer, frmAsk& inner) {
    headless::ScriptedDriver script(app);
    backend.SetDriver(&script);
    // Both dialogs have the same name, so only order tells the handlers apart: the first serves
    // the outer dialog, the second the one that its click opens.
    script.OnForm("frmAsk", [&](Form&, UserInput& u) { u.Click(outer.cmdOK); })
        .OnForm("frmAsk", [&](Form&, UserInput& u) {
          u.Type(inner.txtName, "Inner");
          u.Click(inner.cmdOK);
        });
    outer.Show(kModal);
    backend.SetDriver(nullptr);
  });
  // The outer section ends with the press that opened the inner dialog. The inner one gets a
  // section of its own after it, which is the order in which a replay asks for them.
  EXPECT_TRUE(Contains(recorded, "Press = cmdOK\n\n[Form frmAsk]\n")) << recorded;
  EXPECT_TRUE(Contains(recorded, "Type.txtName = Inner\nPress = cmdOK\n")) << recorded;
  // The inner form is left unnamed because the replay never touches it directly; its input comes
  // from the second [Form frmAsk] section.
  const std::string replayed = run([&](Toolkit& app, headless::HeadlessBackend& backend, frmAsk& outer, frmAsk&) {
    ResponseDriver driver(app, ParseResponses(recorded));
    backend.SetDriver(&driver);
    outer.Show(kModal);
    backend.SetDriver(nullptr);
  });
  EXPECT_EQ(replayed, recorded);
}

TEST(ResponseFileSyntax, ErrorsNameTheirLine) {
  struct Case {
    std::string content;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"Press = cmdOK\n", 1, "before the first [section]"},
      {"[Form frmA]\nPress cmdOK\n", 2, "expected 'key = value'"},
      {"; comment\r\n[Form frmA]\r\n\r\nPress cmdOK\r\n", 4, "expected 'key = value'"},
      {"[Form]\n", 1, "names one form"},
      {"[Form frmA\n", 1, "ends with ']'"},
      {"[Bogus x]\n", 1, "unknown section"},
      {"[Rule Watch frmA]\n", 1, "unknown section"},
      {"[MsgBox]\nAnswer = Maybe\n", 2, "unknown answer 'Maybe'"},
      {"[MsgBox]\nAnswer = OK\nAnswer = Yes\n", 3, "a second Answer"},
      {"[MsgBox]\nTitle = x\n\n[Form frmA]\nClose = yes\n", 1, "has no Answer"},
      {"[Form frmA]\nCaption = x\n[MsgBox]\nAnswer = OK\n", 1, "does nothing"},
      {"[Form frmA]\nAnswer = OK\n", 2, "'Answer' does not belong in [Form frmA]"},
      {"[Shown frmA]\nPress = cmdOK\n", 2, "does not belong"},
      {"[Form frmA]\nType.txtPath = \"C:/x\n", 2, "not closed"},
      {"[Form frmA]\nType.txtPath = \"a\\qb\"\n", 2, "unknown escape"},
      {"[Form frmA]\nType. = x\n", 2, "names no control"},
      {"[Form frmA]\nKey = F13x\n", 2, "unknown key"},
      {"[Form frmA]\nKeyUp = Spaces\n", 2, "unknown key"},
      {"[Form frmA]\nClose = no\n", 2, "Close takes the value yes"},
      {"[Watch frmCopy]\nPress = cmdExit\n", 1, "needs either AfterEvents or When"},
      {"[Watch frmCopy]\nPress = cmdExit\nAfterEvents = 0\n", 3, "whole number"},
      {"[Watch frmCopy]\nAfterEvents = 2.5\nPress = cmdExit\n", 2, "whole number"},
      {"[Watch frmCopy]\nAfterEvents = 1e300\nPress = cmdExit\n", 2, "whole number from 1 to 2147483647"},
      {"[Watch frmCopy]\nAfterEvents = 99999999999999999999\nPress = cmdExit\n", 2, "whole number"},
      {"[Watch frmCopy]\nAfterEvents = 2147483648\nPress = cmdExit\n", 2, "whole number"},
      {"[Watch frmCopy]\nAfterEvents = -3\nPress = cmdExit\n", 2, "whole number"},
      {"[Watch frmCopy]\nWhen = picStatus about 50\nPress = cmdExit\n", 2, "When takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    try {
      ParseResponses(c.content, "answers.ini");
      ADD_FAILURE() << "no error";
    } catch (const ResponseFileError& e) {
      EXPECT_EQ(e.Line(), c.line);
      EXPECT_TRUE(Contains(e.what(), c.message)) << e.what();
      // The name passed to ParseResponses and the line lead the message, in the form
      // "answers.ini:4: ".
      EXPECT_TRUE(Contains(e.what(), "answers.ini:" + std::to_string(c.line) + ": ")) << e.what();
    }
  }
}

TEST(ResponseFileSyntax, ValuesReadBackAsTheyWereWritten) {
  // Each value has something that plain text after '=' could lose or misread: blanks at the ends,
  // line breaks, quotes, a tab, nothing at all, or a ';' and a second '='.
  for (const std::string value : {"C:\\Program Files\\Melodora32", " leading blank", "trailing blank ",
                                  "two\n\nparagraphs", "\"quoted\"", "tab\there", "", "a = b ; not a comment"}) {
    SCOPED_TRACE(value);
    const ResponseScript s = ParseResponses("\xEF\xBB\xBF[MsgBox]\nText = " + QuoteValue(value) + "\nAnswer = OK\n");
    ASSERT_EQ(s.steps.size(), 1u);
    EXPECT_EQ(*s.steps[0].text, value);
  }
  const ResponseScript s = ParseResponses(
      "[Form frmPath]\nType.txtPath = C:\\Apps\nPick.drvDrives = d:\nKey = Escape\nKeyDown = Space\nKeyUp = 32\n"
      "Close = yes\n"
      "[Rule MsgBox]\nTitle = T\nAnswer = 4\n");
  ASSERT_EQ(s.steps.size(), 2u);
  // Actions keep the order of the file, since they are carried out in turn. Keys stay as written,
  // so "32" is not turned into "Space", and Close has neither control nor value.
  EXPECT_EQ(s.steps[0].actions, (std::vector<Action>{{Action::Kind::Type, "txtPath", "C:\\Apps"},
                                                     {Action::Kind::Pick, "drvDrives", "d:"},
                                                     {Action::Kind::Key, "", "Escape"},
                                                     {Action::Kind::KeyDown, "", "Space"},
                                                     {Action::Kind::KeyUp, "", "32"},
                                                     {Action::Kind::Close, "", ""}}));
  EXPECT_TRUE(s.steps[1].rule);
  // An answer may be given by number: 4 is IDRETRY.
  EXPECT_EQ(s.steps[1].answer, IDRETRY);
}

TEST(ResponseFileSyntax, AfterEventsTakesTheWholeRangeOfCounts) {
  for (const std::string n : {"1", "20", "2147483647"}) {
    const ResponseScript s = ParseResponses("[Watch frmCopy]\nAfterEvents = " + n + "\nPress = cmdExit\n");
    ASSERT_EQ(s.steps.size(), 1u);
    EXPECT_EQ(s.steps[0].afterEvents, std::stoi(n));
  }
}

TEST(UnattendedRuns, OptionsComeFromTheEnvironmentThatMainPassesIn) {
  struct Case {
    std::map<std::string, std::string> env;
    bool headless;
    std::string transcript;
  };
  // A response file alone makes the run headless, but ML_TOOLKIT has the last word: with "qt" the
  // same file does not. The capital in "Headless" shows that case does not matter.
  const Case cases[] = {
      {{}, false, ""},
      {{{"ML_RESPONSE_FILE", "/tmp/a.ini"}, {"ML_TRANSCRIPT", "/tmp/t.ini"}}, true, "/tmp/t.ini"},
      {{{"ML_TOOLKIT", "Headless"}}, true, ""},
      {{{"ML_RESPONSE_FILE", "/tmp/a.ini"}, {"ML_TOOLKIT", "qt"}}, false, ""},
  };
  for (const Case& c : cases) {
    // Variables are read through a function, so the test needs no changes to the real environment.
    // An unset one is nullopt, not an empty string.
    const RunOptions o = ReadRunOptions([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(o.Headless(), c.headless);
    EXPECT_EQ(o.transcriptFile, c.transcript);
  }
  // This lookup returns "gtk" for whatever is asked, ML_TOOLKIT included, and an unknown toolkit
  // is refused rather than replaced by a default.
  EXPECT_THROW(ReadRunOptions([](std::string_view) { return std::optional<std::string>("gtk"); }),
               std::invalid_argument);
}

TEST(UnattendedRuns, AFaultyFileStopsTheRunBeforeAnythingIsShownAndAGoodOneIsTranscribed) {
  const testsupport::TempDir tmp("toolkit");
  const std::string dir = tmp.Path().string();
  const std::string bad = dir + "/toolkit-bad.ini", good = dir + "/toolkit-good.ini", out = dir + "/toolkit-out.ini";
  // The unnamed stream is closed at the end of the statement, so the file is complete before it is
  // read. Its third line has ':' where '=' is needed.
  std::ofstream(bad) << "[Form frmAsk]\nPress = OK\nAnswer: Yes\n";
  std::ofstream(good) << kAnswers;

  RunOptions options;
  options.responseFile = bad;
  try {
    // The file is read and checked in the constructor, so a fault surfaces before there is an App
    // to run.
    UnattendedRun run(options);
    ADD_FAILURE() << "no error";
  } catch (const ResponseFileError& e) {
    EXPECT_EQ(e.Line(), 3);
  }
  options.responseFile = dir + "/toolkit-missing.ini";
  // Braces are needed: with parentheses the statement would declare a new variable called
  // `options`.
  EXPECT_THROW(UnattendedRun{options}, ResponseFileError);

  options.responseFile = good;
  options.transcriptFile = out;
  {
    // The run ends with this block, before its transcript file is opened for reading.
    UnattendedRun run(options);
    EXPECT_EQ(RunSample(run.App()), 3);
    EXPECT_TRUE(run.Responses()->Unused().empty());
  }
  std::ifstream in(out);
  std::stringstream written;
  written << in.rdbuf();
  // A run set up from options has to leave the same text in its file as the run put together by
  // hand in RunWith.
  EXPECT_EQ(written.str(), RunWith(kAnswers).transcript);
}

}  // namespace
}  // namespace toolkit_test
