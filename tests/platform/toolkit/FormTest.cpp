// Forms: loading, modal showing, unloading with its reasons, focus, keyboard, control arrays, exceptions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SampleForms.h"
#include "platform/base/RuntimeError.h"

namespace toolkit_test {
namespace {

using ::testing::ElementsAre;

struct ModalCase {
  const char* name;
  std::function<void(frmAsk&, UserInput&)> act;
  int result;
  const char* lastQueryUnload;
};

TEST(FormModal, ShowReturnsWhenTheUserEndsTheDialog) {
  const ModalCase cases[] = {
      {"click OK", [](frmAsk& f, UserInput& u) { u.Click(f.cmdOK); }, 1, "QueryUnload 1"},
      {"Enter presses the default button", [](frmAsk& f, UserInput& u) { u.PressKey(f, VK_RETURN); }, 1,
       "QueryUnload 1"},
      {"Escape presses the cancel button", [](frmAsk& f, UserInput& u) { u.PressKey(f, VK_ESCAPE); }, 2,
       "QueryUnload 1"},
      {"the close box", [](frmAsk& f, UserInput& u) { u.Close(f); }, 3, "QueryUnload 0"},
      {"by caption",
       [](frmAsk& f, UserInput& u) {
         // Perform answers with an empty string when the action was carried out, and otherwise
         // with text saying what stood in the way.
         EXPECT_EQ(u.Perform(f, {Action::Kind::Press, "cancel", {}}), "");
       },
       2, "QueryUnload 1"},
  };
  for (const ModalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    frmAsk form(h.app);
    // The step gets a plain Form, so it uses the captured form to reach the controls of frmAsk.
    h.script.OnForm("frmAsk", [&](Form&, UserInput& u) { c.act(form, u); });
    form.Show(kModal);
    EXPECT_EQ(form.result, c.result);
    EXPECT_FALSE(form.Loaded());
    EXPECT_TRUE(h.app.ModalForms().empty());
    // Guards the index below: with fewer than two entries, size() - 2 would wrap round.
    ASSERT_GE(form.log.size(), 2u);
    // The number is the reason for unloading: 0 when the user closes the window, 1 when a button's
    // handler ends the dialog.
    EXPECT_EQ(form.log[form.log.size() - 2], c.lastQueryUnload);
    EXPECT_EQ(form.log.back(), "Unload");
    EXPECT_TRUE(h.script.Done());
  }
}

TEST(FormModal, CloseBoxCanBeRefusedAndTheDialogStays) {
  Headless h;
  frmAsk form(h.app);
  form.refuseClose = true;
  // Close answers true although the form refuses: it tells whether the input was delivered, not
  // whether the form went away. The refusal does not stop OK from ending the dialog in the second
  // step.
  h.script.OnForm("frmAsk", [&](Form& f, UserInput& u) { EXPECT_TRUE(u.Close(f)); })
      .OnForm("frmAsk", [&](Form&, UserInput& u) { u.Click(form.cmdOK); });
  form.Show(kModal);
  EXPECT_EQ(form.result, 1);
  EXPECT_EQ(std::count(form.log.begin(), form.log.end(), "QueryUnload 0"), 1);
  EXPECT_EQ(h.script.ModalShowings().size(), 2u);  // the loop asked again after the refused close
}

TEST(FormModal, LoadRunsOnceFocusGoesToTheFirstTabStopAndHideEndsTheLoop) {
  Headless h;
  frmAsk form(h.app);
  h.script.OnForm("frmAsk", [&](Form& f, UserInput&) {
    EXPECT_EQ(f.ActiveControl(), &form.txtName);
    // Hiding ends the modal loop without unloading, so the form stays loaded and the log has no
    // QueryUnload.
    f.Hide();
  });
  form.Show(kModal);
  EXPECT_TRUE(form.Loaded());
  EXPECT_FALSE(form.Visible());
  EXPECT_THAT(form.log, ElementsAre("Load", "GotFocus txtName"));
  form.Show(kModeless);  // shown again: not loaded again
  EXPECT_EQ(std::count(form.log.begin(), form.log.end(), "Load"), 1);
  // The modeless Show above left the form visible, and a visible form cannot be shown modally.
  EXPECT_THROW(form.Show(kModal), platform::RuntimeError);  // already displayed
}

TEST(FormModal, ReadingAPropertyLoadsTheFormAndLoadResetsToTheDesign) {
  Headless h;
  frmAsk form(h.app);
  EXPECT_FALSE(form.Loaded());
  // Constructing the form does not load it; the first use of a control does. The load runs before
  // the caption is set, so the new caption is not overwritten by it.
  form.lblPrompt.SetCaption("Changed");
  EXPECT_TRUE(form.Loaded());
  EXPECT_THAT(form.log, ElementsAre("Load"));
  form.SetCaption("Other");
  form.cmdOK.SetEnabled(false);
  EXPECT_EQ(form.cboKind.ListCount(), 2);
  // Unload answers true when the form did not refuse. The next Load then drops the run-time
  // changes to captions, enabled state and list items.
  ASSERT_TRUE(form.Unload());
  form.Load();
  EXPECT_EQ(form.lblPrompt.Caption(), "Enter a name.");
  EXPECT_EQ(form.Caption(), "Sample Setup");
  EXPECT_TRUE(form.cmdOK.Enabled());
  EXPECT_EQ(form.cboKind.ListCount(), 2);  // the load handler filled it afresh, not on top of the old items
}

TEST(FormModal, NestedModalBlocksInputToTheOneBelow) {
  Headless h;
  frmAsk outer(h.app);
  frmProgress inner(h.app);
  // Replaces the handler that would end the outer dialog. The inner Show now runs inside this
  // click, so the second script step finishes before the first one returns.
  outer.cmdCancel.OnClick = [&] { inner.Show(kModal); };
  h.script.OnForm("frmAsk", [&](Form&, UserInput& u) { u.Click(outer.cmdCancel); })
      .OnForm("frmProgress",
              [&](Form& f, UserInput& u) {
                // Input to a form under the top modal one is refused with false and has no effect:
                // outer.result is set only by the later click on OK.
                EXPECT_FALSE(u.Click(outer.cmdOK));  // not the top modal form
                EXPECT_EQ(h.app.ModalForms().size(), 2u);
                u.Close(f);
              })
      .OnForm("frmAsk", [&](Form&, UserInput& u) { EXPECT_TRUE(u.Click(outer.cmdOK)); });
  outer.Show(kModal);
  EXPECT_EQ(outer.result, 1);
  EXPECT_TRUE(h.script.Done());
}

TEST(FormKeyboard, FocusAndKeysFollowTheWindowSystem) {
  Headless h;
  frmAsk form(h.app);
  form.Show();
  // Drops the Load and GotFocus entries, so that only what the keys cause is compared.
  form.log.clear();
  UserInput& u = h.app.User();
  u.PressKey(form, VK_TAB);  // txtName -> cboKind
  EXPECT_EQ(form.ActiveControl(), &form.cboKind);
  EXPECT_THAT(form.log, ElementsAre("LostFocus txtName"));
  u.PressKey(form, VK_TAB, kShiftMask);
  EXPECT_EQ(form.ActiveControl(), &form.txtName);
  form.cmdOK.SetFocus();
  EXPECT_EQ(form.ActiveControl(), &form.cmdOK);
  u.PressKey(form, VK_SPACE);  // space on a focused button presses it
  EXPECT_EQ(form.result, 1);

  // A second Headless gives the next checks a toolkit that the first form has not touched.
  Headless h2;
  frmAsk hidden(h2.app);
  hidden.cmdOK.SetVisible(false);
  // A control that is itself hidden cannot take the focus, while one on a form not yet shown can:
  // the request is kept until the form appears.
  EXPECT_THROW(hidden.cmdOK.SetFocus(), platform::RuntimeError);
  hidden.cmdCancel.SetFocus();  // before the form is shown: focused when it appears
  hidden.Show();
  EXPECT_EQ(hidden.ActiveControl(), &hidden.cmdCancel);
  EXPECT_FALSE(h2.app.User().Click(hidden.cmdOK));
  hidden.cmdCancel.SetEnabled(false);
  // Perform also finds a control by its name, and for a disabled one its answer says so.
  EXPECT_NE(h2.app.User().Perform(hidden, {Action::Kind::Press, "cmdCancel", {}}).find("disabled"), std::string::npos);
}

TEST(FormKeyboard, EnterWithoutADefaultButtonReachesTheFocusedControl) {
  Headless h;
  frmProgress form(h.app);
  std::vector<int> keys;
  // Presses are stored as the key code and releases as its negative, so one list shows both halves
  // and their order: Enter gives 13, -13 and Space 32, -32.
  form.picStatus.OnKeyDown = [&](int& code, int) { keys.push_back(code); };
  form.picStatus.OnKeyUp = [&](int& code, int) { keys.push_back(-code); };
  form.Show();
  form.cmdExit.SetDefault(false);
  // The focus has to leave the button, because Space presses a focused button.
  form.picStatus.SetFocus();
  int clicks = 0;
  form.cmdExit.OnClick = [&] { ++clicks; };
  h.app.User().PressKey(form, VK_RETURN);
  h.app.User().PressKey(form, VK_SPACE);
  EXPECT_EQ(clicks, 0);
  EXPECT_THAT(keys, ElementsAre(13, -13, 32, -32));
  // Escape finds the cancel button wherever the focus is, and clearing Default did not change
  // that.
  h.app.User().PressKey(form, VK_ESCAPE);  // cmdExit is still the cancel button
  EXPECT_EQ(clicks, 1);
}

// Keys going down and coming up as separate inputs: what each half raises, and which button presses follow.
TEST(FormKeyboard, KeysGoDownAndComeUpAsTwoInputs) {
  // Says where the focus is when the keys arrive. ButtonCancellingSpace also makes the button's
  // key-down handler set the code to 0.
  enum class Focus { Picture, ButtonCancellingSpace, Button };
  struct Step {
    bool down;
    int key;
    bool taken;  // the call's answer
  };
  // One run: where the focus starts, the key halves to send, and the events and clicks they must
  // cause. The events are in exact order, so a click that comes too early fails even if the count
  // is right.
  struct Case {
    const char* name;
    Focus focus;
    std::vector<Step> steps;
    std::vector<std::string> events;
    int clicks;
  };
  const Case cases[] = {
      {"Escape while Space is held reaches the control in between",
       Focus::Picture,
       {{true, VK_SPACE, true}, {true, 65, true}, {false, 65, true}, {false, VK_SPACE, true}},
       {"down 32", "press 32", "down 65", "press 65", "up 65", "up 32"},
       0},
      {"a release without its press is no input", Focus::Picture, {{false, VK_SPACE, false}}, {}, 0},
      {"Space on a button presses it when it comes up",
       Focus::Button,
       {{true, VK_SPACE, true}, {false, VK_SPACE, true}},
       {"down 32", "press 32", "up 32", "click"},
       1},
      {"Space cancelled on the way down presses nothing",
       Focus::ButtonCancellingSpace,
       {{true, VK_SPACE, true}, {false, VK_SPACE, true}},
       {"down 32", "up 32"},
       0},
      {"the cancel button's Escape acts on the way down; its release raises nothing",
       Focus::Picture,
       {{true, VK_ESCAPE, true}, {false, VK_ESCAPE, true}},
       {"click"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    frmProgress form(h.app);
    std::vector<std::string> events;
    int clicks = 0;
    // Both controls get the same handlers, so an event shows in the list whichever of them
    // receives it. The casts give the two types a common one for the list.
    for (Control* control : {static_cast<Control*>(&form.picStatus), static_cast<Control*>(&form.cmdExit)}) {
      // The handler copies control, because the loop variable is gone when the keys arrive.
      control->OnKeyDown = [&, control, c](int& code, int) {
        events.push_back("down " + std::to_string(code));
        // Setting the code to 0 cancels the key: no "press" follows and the release does not
        // click, but "up 32" is still raised.
        if (c.focus == Focus::ButtonCancellingSpace && control == &form.cmdExit) code = 0;
      };
      control->OnKeyPress = [&](int& ascii) { events.push_back("press " + std::to_string(ascii)); };
      control->OnKeyUp = [&](int& code, int) { events.push_back("up " + std::to_string(code)); };
    }
    form.cmdExit.OnClick = [&] {
      // The place of this entry tells when the button acts: after "up 32" for Space, but on the
      // way down for Escape, which raises no key events at all.
      events.push_back("click");
      ++clicks;
    };
    form.Show();
    if (c.focus == Focus::Picture)
      form.picStatus.SetFocus();
    else
      form.cmdExit.SetFocus();
    for (const Step& s : c.steps) {
      UserInput& u = h.app.User();
      EXPECT_EQ(s.down ? u.KeyDown(form, s.key) : u.KeyUp(form, s.key), s.taken) << s.key;
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(clicks, c.clicks);
  }
}

TEST(FormKeyboard, AKeyComesUpOnlyOnTheFormItWentDownOn) {
  Headless h;
  frmProgress first(h.app), second(h.app);
  std::vector<std::string> events;
  second.picStatus.OnKeyUp = [&](int& code, int) { events.push_back("up " + std::to_string(code)); };
  first.Show();
  second.Show();
  second.picStatus.SetFocus();
  UserInput& u = h.app.User();
  EXPECT_TRUE(u.KeyDown(first, VK_SPACE));
  // The held key belongs to the user input, not to a form. A release sent to the wrong form is
  // refused but still lets the key go, so the release on the first form then finds nothing held.
  EXPECT_FALSE(u.KeyUp(second, VK_SPACE));
  EXPECT_FALSE(u.KeyUp(first, VK_SPACE));  // it is up now, wherever it went down
  EXPECT_TRUE(events.empty());
}

TEST(FormKeyboard, SettingADefaultButtonClearsTheOthers) {
  Headless h;
  frmAsk form(h.app);
  form.cmdCancel.SetDefault(true);
  EXPECT_FALSE(form.cmdOK.Default());
  form.Show();
  // Enter now presses cmdCancel, which gives 2, where cmdOK would give 1.
  h.app.User().PressKey(form, VK_RETURN);
  EXPECT_EQ(form.result, 2);
}

// One OnClick serves the whole array and receives the index of the element clicked, including
// elements loaded later. The design's element 0 is hidden and acts as the template.
class frmRows : public Form {
 public:
  explicit frmRows(Toolkit& app) : Form(app, FormDesign("frmRows").Dialog()) {
    lblDisk.OnClick = [this](int index) { clicked.push_back(index); };
  }
  ControlArray<Label> lblDisk{*this, Design("lblDisk", 240, 1308, 504, 195).Hidden().Border(kFixedSingle)};
  std::vector<int> clicked;
};

TEST(FormControlArrays, ElementsMadeAtRunTimeCopyTheFirstAndReportTheirIndex) {
  Headless h;
  frmRows form(h.app);
  // Changed before any Load, to show that new elements copy element 0 as it is now and not as it
  // was designed.
  form.lblDisk[0].SetBorderStyle(kBSNone);
  form.lblDisk[0].SetCaption("template");
  for (int k = 1; k <= 2; ++k) {
    form.lblDisk.Load(k);
    // k = 1 gives "C:" at 1308 + 312 = 1620, and k = 2 gives "D:" at 1932.
    form.lblDisk[k].SetCaption(std::string(1, static_cast<char>('C' + k - 1)) + ":");
    form.lblDisk[k].SetTop(1308 + 312 * k);
    // Copies take over the template's hidden state, so each has to be shown explicitly.
    form.lblDisk[k].SetVisible(true);
  }
  EXPECT_EQ(form.lblDisk.UBound(), 2);
  EXPECT_EQ(form.lblDisk[2].BorderStyle(), kBSNone);  // copied from element 0 as it is now
  EXPECT_EQ(form.lblDisk[2].Width(), 504);
  EXPECT_EQ(form.lblDisk[1].Caption(), "C:");
  EXPECT_EQ(form.FindControl("lblDisk", 2), &form.lblDisk[2]);
  form.Show();
  h.app.User().Click(form.lblDisk[2]);
  EXPECT_FALSE(h.app.User().Click(form.lblDisk[0]));  // hidden
  EXPECT_THAT(form.clicked, ElementsAre(2));
  // Only shown elements are listed, so the template's caption is missing and element 1 comes
  // first.
  const auto texts = VisibleTexts(form);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].first, "lblDisk(1)");

  struct ErrorCase {
    const char* name;
    std::function<void()> call;
    int number;
  };
  // Loading an index in use, reading one that does not exist and unloading a design element each
  // have their own error number.
  const ErrorCase errors[] = {
      {"load twice", [&] { form.lblDisk.Load(1); }, 360},
      {"missing element", [&] { form.lblDisk[7]; }, 340},
      {"unload the design's element", [&] { form.lblDisk.Unload(0); }, 362},
  };
  for (const ErrorCase& e : errors) {
    SCOPED_TRACE(e.name);
    try {
      e.call();
      // Reached only when the call did not throw, which must fail the case too.
      ADD_FAILURE() << "no error";
    } catch (const platform::RuntimeError& error) {
      EXPECT_EQ(error.Number(), e.number);
    }
  }
  form.lblDisk.Unload(2);
  EXPECT_FALSE(form.lblDisk.Exists(2));
  EXPECT_EQ(form.FindControl("lblDisk", 2), nullptr);
  form.Unload();
  form.Load();
  EXPECT_EQ(form.lblDisk.Count(), 1);  // a fresh load has only the design's element
  EXPECT_EQ(form.lblDisk[0].BorderStyle(), kFixedSingle);
}

// A form whose load handler is the whole program: it shows itself, asks, and ends by unwinding.
class frmMain : public Form {
 public:
  explicit frmMain(Toolkit& app) : Form(app, FormDesign("frmMain").Border(kBSNone).Maximized()) {}
  int answer = 0;

 protected:
  // The form shows itself before asking, so it is visible behind the message box. The answer is
  // stored before the throw, or it would be lost as the stack unwinds.
  void Form_Load() override {
    Show();
    answer = App().MsgBox("Continue?", MB_YESNO, "Main");
    throw ExitRun{6};
  }
};

TEST(FormModal, TheLoadHandlerCanRunTheWholeProgram) {
  Headless h;
  frmMain form(h.app);
  // Queued before Show, because the message box opens while Show is still loading the form.
  h.script.Answer(IDYES);
  EXPECT_THROW(form.Show(), ExitRun);
  EXPECT_EQ(form.answer, IDYES);
  EXPECT_TRUE(form.Visible());
  EXPECT_DOUBLE_EQ(form.Width(), h.app.TheScreen().Width());
}

// The program's own exit travels through modal loops, DoEvents and handlers untouched.
TEST(FormExceptions, TheProgramsExitPassesThroughUntouched) {
  struct Case {
    const char* name;
    std::function<void(Headless&, frmAsk&)> run;
  };
  const Case cases[] = {
      {"from a click inside a modal loop",
       [](Headless& h, frmAsk& f) {
         f.cmdOK.OnClick = [] { throw ExitRun{3}; };
         h.script.OnForm("frmAsk", [&f](Form&, UserInput& u) { u.Click(f.cmdOK); });
         f.Show(kModal);
       }},
      {"from a change handler of a property the program sets",
       [](Headless&, frmAsk& f) {
         // The handler runs inside SetText, so the exception comes out of the setter itself.
         f.txtName.OnChange = [] { throw ExitRun{5}; };
         f.txtName.SetText("x");
       }},
      {"from a modeless window during DoEvents",
       [](Headless& h, frmAsk& f) {
         f.cmdCancel.OnClick = [] { throw ExitRun{4}; };
         f.Show();
         // The click is only queued here; DoEvents delivers it, and the exception comes out of
         // DoEvents.
         h.script.OnEvents([&f](UserInput& u) { u.Click(f.cmdCancel); });
         h.app.DoEvents();
       }},
      {"from a focus change inside a modal loop",
       [](Headless& h, frmAsk& f) {
         // Clicking cmdCancel first takes the focus from txtName, so this handler throws from
         // within the click.
         f.txtName.OnLostFocus = [] { throw ExitRun{3}; };
         h.script.OnForm("frmAsk", [&f](Form&, UserInput& u) { u.Click(f.cmdCancel); });
         f.Show(kModal);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    frmAsk form(h.app);
    EXPECT_THROW(c.run(h, form), ExitRun);
    // Unwinding must also take the form off the modal list and clear its modal state, or it would
    // go on blocking input to other forms.
    EXPECT_TRUE(h.app.ModalForms().empty());
    EXPECT_FALSE(form.ShownModally());
  }
}

}  // namespace
}  // namespace toolkit_test
