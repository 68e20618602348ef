/*
 * Drives the dialog that begins the installation with simulated mouse and keyboard input, then
 * checks its state and the exact lines it draws. A picture acts as the install button: its frame
 * is drawn on the container around it, so raised, focused and pressed each have an expected stroke
 * list, and a press also shifts the picture by one pixel. The setup values must be in place before
 * the form loads, because its captions and layout come from them. A completed click unloads the
 * form, so tests look at the pressed state before the release.
 */
#include <string>

#include "UiTestSupport.h"
#include "common/Messages.h"
#include "ui/BeginForm.h"

namespace uitest {
namespace {

// The frame's three colours: dark shadow and shadow for the bottom and right edges, highlight for
// the top and left.
constexpr tk::Color DK = tk::k3DDKShadow;
constexpr tk::Color SH = tk::kButtonShadow;
constexpr tk::Color HL = tk::k3DHighlight;

// The picture (64 x 60) at its designed place (5, 5) of the container.
const std::vector<Stroke> kRaised = {
    LineOf(4, 66, 70, 66, DK), LineOf(70, 66, 70, 4, DK),  // outer bottom and right
    LineOf(5, 65, 69, 65, SH), LineOf(69, 65, 69, 5, SH),  // inner bottom and right
    LineOf(4, 66, 4, 4, HL),   LineOf(4, 4, 70, 4, HL),    // outer left and top
};
// Compared with kRaised, each frame line lies one pixel further out: the dark right edge moves
// from 70 to 71, the shadow from 69 to 70 and the highlight from 4 to 3. Order counts in the
// comparison, and lines share end points such as (3, 67), where the later stroke is drawn over the
// earlier.
const std::vector<Stroke> kRaisedFocused = {
    BoxOf(2, 2, 72, 68, DK),  // the focus, three pixels outside the picture
    LineOf(3, 67, 71, 67, DK), LineOf(71, 67, 71, 3, DK), LineOf(4, 66, 70, 66, SH),
    LineOf(70, 66, 70, 4, SH), LineOf(3, 67, 3, 3, HL),   LineOf(3, 3, 71, 3, HL),
};
// Pressed: the picture one pixel right and down, a flat shadow outline.
const std::vector<Stroke> kPressedFocused = {
    BoxOf(3, 3, 73, 69, DK),
    BoxOf(4, 4, 72, 68, SH),
};

// Fills in the setup values the form displays; tests that need others change them before loading
// it.
class BeginFormTest : public UiTest {
 protected:
  void SetUp() override {
    setup.strAppName = "Melodora32";
    setup.strSetupCaption = "Melodora32 Setup";
    setup.strDestinationDir = "C:\\Program Files\\Melodora32\\";
  }
  ui::BeginForm& frm = forms.frmBegin;
  // The container's strokes in pixels, at 15 twips each, to match the lists above. The frame
  // belongs to the container and not to the picture, which would cover it.
  std::vector<Stroke> Frame() { return Strokes(frm.picInstallContainer, 15, 15); }
  bool Pressed() { return frm.InstallButton().fPicturePressed(); }
};

// The form is loaded but not shown, so the layout can be checked before any control has the focus.
TEST_F(BeginFormTest, LayoutWithAndWithoutAChoiceOfDirectory) {
  struct Case {
    bool force;
    bool frameShown;
    double exitTop, innerHeight;
    int message;
  };
  // Forcing the directory hides its frame and moves everything below it up by 750 twips: the Exit
  // button goes from 3030 to 2280 and the inner height from 3540 to 2790.
  const Case cases[] = {
      {false, true, 3030, 3540, 100},
      {true, false, 2280, 3540 - 750, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.force ? "forced default directory" : "directory may change");
    // Has to precede Load, which chooses the layout from it.
    setup.fForceDefaultDir = c.force;
    frm.Load();
    EXPECT_EQ(frm.Caption(), "Melodora32 Setup");
    EXPECT_EQ(frm.lblBegin.Caption(), "Begin the installation by clicking the button below.");
    // The expected text comes from the message table, so this checks which message is chosen, not
    // its wording.
    EXPECT_EQ(frm.lblInstallMsg.Caption(), common::LoadMessageText(c.message, "Melodora32"));
    EXPECT_EQ(frm.lblDestDir.Caption(), "C:\\Program Files\\Melodora32\\");
    EXPECT_EQ(frm.fraDir.Caption(), "Directory:");
    EXPECT_EQ(frm.cmdChDir.Caption(), "&Change Directory");
    EXPECT_EQ(frm.fraDir.Visible(), c.frameShown);
    EXPECT_EQ(frm.cmdExit.Top(), c.exitTop);
    // The designed 3540 is the client height (the Exit button ends at 3450); the window adds its title bar and
    // fixed frame (360 twips), and the hidden frame takes 750 twips off both.
    EXPECT_EQ(frm.ScaleHeight(), c.innerHeight);
    EXPECT_EQ(frm.Height(), c.innerHeight + 360);
    EXPECT_LE(frm.cmdExit.Top() + frm.cmdExit.Height(), frm.ScaleHeight());
    // The separator spans the frame's width half a button above the Exit button.
    const double top = c.exitTop - 210;
    // In twips. The upper line lies at 2820, or 2070 with the frame hidden. The highlight is drawn
    // from right to left, 20 twips lower and 5 twips longer at each end.
    const std::vector<Stroke> separator = {
        LineOf(135, top, 135 + 7296, top, SH),
        LineOf(135 + 7296 + 5, top + 20, 130, top + 20, HL),
    };
    EXPECT_EQ(Strokes(frm, 1, 1), separator);
    // The button starts raised, without the focus look.
    EXPECT_FALSE(Pressed());
    EXPECT_EQ(Frame(), kRaised);
    // Both cases use the same form object, so it is unloaded for the second layout to start from
    // the design.
    frm.Unload();
  }
}

TEST_F(BeginFormTest, ThePictureTakesTheFocusWhenShownAndEnterDoesNothing) {
  frm.Show();
  EXPECT_EQ(frm.ActiveControl(), &frm.picInstall);
  EXPECT_EQ(Frame(), kRaisedFocused);
  // A default button would be pressed by Enter wherever the focus is, so none of the command
  // buttons may be one.
  for (tk::Control* c : frm.Controls()) {
    if (auto* b = dynamic_cast<tk::CommandButton*>(c)) {
      EXPECT_FALSE(b->Default()) << b->Name();
    }
  }

  user.PressKey(frm, tk::VK_RETURN);
  user.PressKey(frm, tk::VK_ESCAPE);
  // Checked first, since the button's state and strokes mean nothing once the form is gone.
  ASSERT_TRUE(frm.Loaded());
  EXPECT_FALSE(Pressed());
  EXPECT_EQ(Frame(), kRaisedFocused);
}

// Only a release over the picture counts as a click. While the button is held, leaving the picture
// raises it and coming back presses it again.
TEST_F(BeginFormTest, MouseDragsOffAndBackOnBeforeReleasing) {
  enum class Do { Down, Move, Up };
  struct Step {
    Do what;
    double x, y;  // in the picture
    bool clicked;
    bool pressed;
    // The picture's expected Left and also its Top, as both are 5 by design and 6 when pressed.
    // The 0 in the clicked step is never compared.
    double left;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // The picture is 64 x 60 pixels, so x = 100, x = -30 and y = -20 all lie outside it.
  const Case cases[] = {
      {"release on the picture after leaving and coming back",
       {{Do::Down, 10, 10, false, true, 6},
        {Do::Move, 30, 30, false, true, 6},
        {Do::Move, 100, 10, false, false, 5},
        {Do::Move, 10, -20, false, false, 5},
        {Do::Move, 10, 10, false, true, 6},
        {Do::Up, 10, 10, true, false, 0}}},
      {"release off the picture",
       {{Do::Down, 10, 10, false, true, 6}, {Do::Move, -30, 10, false, false, 5}, {Do::Up, -30, 10, false, false, 5}}},
  };
  for (const Case& c : cases) {
    // Each case gets its own harness, because the first one ends with its form unloaded.
    testsupport::SetupHarness run;
    ui::BeginForm& f = run.setup.forms->frmBegin;
    f.Show();
    tk::UserInput& u = run.toolkit.User();
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(++n));
      switch (s.what) {
        case Do::Down:
          u.MouseDown(f.picInstall, tk::kLeftButton, 0, s.x, s.y);
          break;
        case Do::Move:
          u.MouseMove(f.picInstall, tk::kLeftButton, 0, s.x, s.y);
          break;
        case Do::Up:
          u.MouseUp(f.picInstall, tk::kLeftButton, 0, s.x, s.y);
          break;
      }
      // The click unloads the dialog; nothing else does.
      ASSERT_EQ(!f.Loaded(), s.clicked);
      if (s.clicked) break;
      EXPECT_EQ(f.InstallButton().fPicturePressed(), s.pressed);
      EXPECT_EQ(f.picInstall.Left(), s.left);
      EXPECT_EQ(f.picInstall.Top(), s.left);
      EXPECT_EQ(Strokes(f.picInstallContainer, 15, 15), s.pressed ? kPressedFocused : kRaisedFocused);
    }
    // Reached with the form loaded only by the release off the picture, which must still end the
    // press; otherwise the button would go on believing the mouse is down.
    if (f.Loaded()) {
      EXPECT_FALSE(f.InstallButton().fMouseIsDown()) << c.what;
    }
  }
}

TEST_F(BeginFormTest, MovingTheMouseWithoutAPressChangesNothing) {
  frm.Show();
  // No mouse button is held, so being over the picture is not enough to press it.
  user.MouseMove(frm.picInstall, 0, 0, 10, 10);
  EXPECT_FALSE(Pressed());
  EXPECT_EQ(frm.picInstall.Left(), 5);
}

TEST_F(BeginFormTest, SpaceBarPressesOnKeyDownAndClicksOnKeyUp) {
  frm.Show();
  // PressKey sends the key down and up, and the click comes with the release.
  user.PressKey(frm, tk::VK_SPACE);
  EXPECT_FALSE(frm.Loaded());
}

TEST_F(BeginFormTest, EscapeBetweenSpaceDownAndUpCancelsTheClick) {
  frm.Show();
  // Sent as separate halves so that the pressed look can be seen, and Escape slipped in, before
  // the release.
  EXPECT_TRUE(user.KeyDown(frm, tk::VK_SPACE));
  EXPECT_TRUE(Pressed());
  EXPECT_EQ(frm.picInstall.Left(), 6);
  EXPECT_EQ(Frame(), kPressedFocused);

  EXPECT_TRUE(user.PressKey(frm, tk::VK_ESCAPE));
  EXPECT_FALSE(Pressed());
  EXPECT_EQ(frm.picInstall.Left(), 5);
  EXPECT_EQ(Frame(), kRaisedFocused);

  // The release still arrives after the cancel, but no longer finds a press to turn into a click.
  EXPECT_TRUE(user.KeyUp(frm, tk::VK_SPACE));
  ASSERT_TRUE(frm.Loaded());
  EXPECT_FALSE(Pressed());
}

TEST_F(BeginFormTest, ChangingTheDirectoryShowsItAndGivesThePictureTheFocusAgain) {
  frm.Show();
  // The script is queued first, because the path dialog opens and closes within the Click below.
  // The message box that follows its OK is answered Yes.
  h.driver
      .OnForm("frmPath",
              [](tk::Form& f, tk::UserInput& u) {
                auto& path = static_cast<ui::PathForm&>(f);
                u.Type(path.txtPath, "C:\\Music");
                u.Click(path.cmdOK);
              })
      .Answer(tk::IDYES);
  user.Click(frm.cmdChDir);
  EXPECT_TRUE(h.driver.Done());
  // The directory was typed without a final backslash; it is stored and shown with one.
  EXPECT_EQ(setup.strDestinationDir, "C:\\Music\\");
  EXPECT_EQ(frm.lblDestDir.Caption(), "C:\\Music\\");
  EXPECT_EQ(frm.ActiveControl(), &frm.picInstall);
  EXPECT_EQ(Frame(), kRaisedFocused);
}

TEST_F(BeginFormTest, CancelInThePathDialogChangesNothing) {
  frm.Show();
  h.driver.OnForm("frmPath", [](tk::Form& f, tk::UserInput& u) { u.Click(static_cast<ui::PathForm&>(f).cmdCancel); });
  user.Click(frm.cmdChDir);
  EXPECT_EQ(setup.intDialogResult, 2);
  EXPECT_EQ(setup.strDestinationDir, "C:\\Program Files\\Melodora32\\");
  EXPECT_EQ(frm.lblDestDir.Caption(), "C:\\Program Files\\Melodora32\\");
  // After Cancel the focus stays on the button that opened the dialog, whereas an accepted change
  // moves it to the picture.
  EXPECT_EQ(frm.ActiveControl(), &frm.cmdChDir);
}

TEST_F(BeginFormTest, ExitAndCloseBoxAskAndNoKeepsTheDialog) {
  frm.Show();
  // One No for each way out: the Exit button, then the close box.
  h.driver.Answer(tk::IDNO).Answer(tk::IDNO);
  user.Click(frm.cmdExit);
  user.Close(frm);
  EXPECT_TRUE(frm.Loaded());
  // Exactly two boxes, so each attempt asked once.
  ASSERT_EQ(h.Boxes().size(), 2u);
  for (const tk::MessageBoxRequest& box : h.Boxes()) {
    EXPECT_EQ(box.text, "Are you sure you want to Exit?");
    EXPECT_EQ(box.title, "Melodora32 Setup");
  }
}

}  // namespace
}  // namespace uitest
