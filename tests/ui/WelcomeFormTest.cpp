/*
 * Checks the layout of the welcome dialog and the ways of leaving it. The layout test loads the
 * form directly and measures it, once at its designed width and once widened by a long caption.
 * The other tests queue user input and box answers first and then let ShowWelcomeDialog run the
 * dialog until it is unloaded.
 */
#include <cmath>
#include <functional>
#include <string>

#include "UiTestSupport.h"
#include "common/Messages.h"
#include "ui/WelcomeForm.h"

namespace uitest {
namespace {

using WelcomeFormTest = UiTest;

// The caption is built from the name, and the window width depends on the caption, so both are set
// before the form loads.
void UseName(common::Setup& setup, const std::string& name) {
  setup.strAppName = name;
  setup.strSetupCaption = common::LoadMessageText(505, name);
}

TEST_F(WelcomeFormTest, LoadFillsTheTextsAndCentresFrameButtonsAndSeparatorOnTheWindow) {
  struct Case {
    const char* what;
    std::string name;
    bool widened;
  };
  const Case cases[] = {
      {"short name", "Melodora32", false},
      {"long name", "Melodora32 Catalogue of Classical Recordings, Professional Edition for Libraries", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseName(setup, c.name);
    ui::WelcomeForm& frm = forms.frmWelcome;
    frm.Load();

    EXPECT_EQ(frm.Caption(), setup.strSetupCaption);
    EXPECT_EQ(frm.lblWelcome.Caption(), "Welcome to the " + c.name + " installation program.");
    EXPECT_EQ(frm.lblRunning.Caption(), common::LoadMessageText(718));
    EXPECT_EQ(frm.cmdOK.Caption(), "OK");
    EXPECT_EQ(frm.cmdExit.Caption(), "E&xit Setup");

    // The designed 6435 is the client width; the window (6435 plus its 90-twip frame) widens as a whole when the
    // caption and two buttons need more, and the client area keeps the frame's difference.
    const double needed = std::round(frm.TextWidth(setup.strSetupCaption) + 2 * 1440);
    const double inner = frm.ScaleWidth();
    if (c.widened) {
      EXPECT_EQ(frm.Width(), needed);
      EXPECT_EQ(inner, needed - 90);
    } else {
      // Makes sure that the short name really is a case that needs no widening.
      EXPECT_LT(needed, 6435 + 90);
      EXPECT_EQ(frm.Width(), 6435 + 90);
      EXPECT_EQ(inner, 6435);
    }
    EXPECT_EQ(frm.ScaleHeight(), 3255);
    EXPECT_LE(frm.cmdOK.Top() + frm.cmdOK.Height(), frm.ScaleHeight());

    // Twice the left edge plus the width equals the inner width when the frame is centred; one
    // twip is allowed for rounding.
    EXPECT_LE(std::abs(2 * frm.shpWelcome.Left() + frm.shpWelcome.Width() - inner), 1);
    EXPECT_EQ(frm.cmdExit.Left() - frm.cmdOK.Left(), 1.5 * 1440);
    // The same test for the two buttons taken as one block, from the left edge of OK to the right
    // edge of Exit.
    EXPECT_LE(std::abs(frm.cmdOK.Left() + frm.cmdExit.Left() + frm.cmdExit.Width() - inner), 1);

    // The separator: 50 twips beyond the frame on either side, half a button above the buttons.
    const double left = frm.shpWelcome.Left() - 50;
    // 2655 - 210 puts the line at 2445.
    const double top = 2655 - 420 / 2;
    const double right = left + frm.shpWelcome.Width() + 100;
    // The highlight runs from right to left, and the comparison is sensitive to both the direction
    // and the order of the strokes.
    const std::vector<Stroke> expected = {
        LineOf(left, top, right, top, tk::kButtonShadow),
        LineOf(right + 5, top + 20, left - 5, top + 20, tk::k3DHighlight),
    };
    // Divisors of 1 leave the recorded coordinates in twips.
    EXPECT_EQ(Strokes(frm, 1, 1), expected);

    // 6000 is the middle of the 12000 twip screen. At the designed width of 6525 the half is cut
    // from 3262.5 to 3262, so the window starts at 2738.
    EXPECT_EQ(frm.Left(), 6000 - std::floor(std::round(frm.Width()) / 2));
    frm.Unload();
  }
}

TEST_F(WelcomeFormTest, EnterPressesOk) {
  UseName(setup, "Melodora32");
  h.driver.OnForm("frmWelcome", [](tk::Form& f, tk::UserInput& u) { u.PressKey(f, tk::VK_RETURN); });
  forms.frmConductor.ShowWelcomeDialog();
  EXPECT_FALSE(forms.frmWelcome.Loaded());
  EXPECT_TRUE(h.Boxes().empty());
}

// Each way of leaving needs its own harness, so the fixture is not used.
TEST(WelcomeFormLeaveTest, ExitEscapeAndCloseBoxAskBeforeLeavingAndNoKeepsTheDialog) {
  using Leave = std::function<void(ui::WelcomeForm&, tk::UserInput&)>;
  const std::pair<const char*, Leave> ways[] = {
      {"Exit button", [](ui::WelcomeForm& f, tk::UserInput& u) { u.Click(f.cmdExit); }},
      {"Escape", [](ui::WelcomeForm& f, tk::UserInput& u) { u.PressKey(f, tk::VK_ESCAPE); }},
      {"close box", [](ui::WelcomeForm& f, tk::UserInput& u) { u.Close(f); }},
  };
  for (const auto& [what, leave] : ways) {
    testsupport::SetupHarness run;
    UseName(run.setup, "Melodora32");
    ui::WelcomeForm& frm = run.setup.forms->frmWelcome;
    bool stayed = false;
    // The copy is needed because C++17 does not let a lambda capture a structured binding
    // directly.
    run.driver.OnForm("frmWelcome", [&, leave = leave](tk::Form&, tk::UserInput& u) { leave(frm, u); })
        .Answer(tk::IDNO)
        .OnForm("frmWelcome", [&](tk::Form& f, tk::UserInput& u) {
          // Read before OK is clicked, while the dialog is still up after the answer No.
          stayed = f.Loaded() && f.Visible();
          u.Click(frm.cmdOK);
        });
    run.setup.forms->frmConductor.ShowWelcomeDialog();

    EXPECT_TRUE(stayed) << what;
    EXPECT_FALSE(frm.Loaded()) << what;
    // One box in all: the question came from the attempt to leave, and OK asked nothing.
    ASSERT_EQ(run.driver.Boxes().size(), 1u) << what;
    EXPECT_EQ(run.driver.Boxes()[0].text, "Are you sure you want to Exit?") << what;
    EXPECT_EQ(run.driver.Boxes()[0].title, "Melodora32 Setup") << what;
    EXPECT_TRUE(run.driver.Done()) << what;
  }
}

}  // namespace
}  // namespace uitest
