#include <string>

#include "UiTestSupport.h"
#include "ui/ConductorForm.h"

namespace uitest {
namespace {

using ConductorFormTest = UiTest;

TEST_F(ConductorFormTest, BackgroundFadesFromBlueToBlackInOverlappingBandsUnderItsCaption) {
  setup.strSetupCaption = "Melodora32 Setup";
  ui::ConductorForm& frm = forms.frmConductor;
  frm.ShowBackground();

  EXPECT_TRUE(frm.Visible());
  EXPECT_EQ(frm.Caption(), "Melodora32 Setup");
  // The headless screen is 800 x 600 pixels and the window covers it.
  ASSERT_EQ(frm.ScaleWidth(), 800);
  ASSERT_EQ(frm.ScaleHeight(), 600);

  const std::vector<Stroke> strokes = Strokes(frm, 15, 15);
  const int bands = 600 / 2 + 1;
  ASSERT_EQ(strokes.size(), static_cast<std::size_t>(bands + 2));
  int previousBlue = 256;
  for (int i = 0; i < bands; ++i) {
    const Stroke& s = strokes[static_cast<std::size_t>(i)];
    const int y = 2 * i;
    ASSERT_EQ(s.kind, tk::DrawOp::Kind::FilledBox) << "band " << i;
    EXPECT_EQ(s.x1, -1);
    EXPECT_EQ(s.x2, 800);
    EXPECT_EQ(s.y1, y - 1) << "band " << i;
    EXPECT_EQ(s.y2, y + 2) << "band " << i;
    // Pure blue, never brighter than the band above.
    EXPECT_EQ(s.color & 0x00FFFF, 0u) << "band " << i;
    const int blue = static_cast<int>(s.color >> 16);
    EXPECT_LE(blue, previousBlue) << "band " << i;
    previousBlue = blue;
  }
  EXPECT_EQ(strokes.front().color, tk::RGB(0, 0, 255));
  EXPECT_EQ(strokes[150].color, tk::RGB(0, 0, 128));  // half-way: 127.5, to the even neighbour
  EXPECT_EQ(strokes[static_cast<std::size_t>(bands - 1)].color, tk::RGB(0, 0, 0));

  // The caption: a black shadow at (8, 8), then bright white at (4, 4).
  const std::vector<tk::DrawOp>& ops = frm.Drawing();
  const tk::DrawOp& shadow = ops[ops.size() - 2];
  const tk::DrawOp& caption = ops[ops.size() - 1];
  EXPECT_EQ(shadow.kind, tk::DrawOp::Kind::Text);
  EXPECT_EQ(shadow.text, "Melodora32 Setup");
  EXPECT_EQ(shadow.x1, 8 * 15);
  EXPECT_EQ(shadow.y1, 8 * 15);
  EXPECT_EQ(shadow.color, tk::kColorBlack);
  EXPECT_EQ(caption.kind, tk::DrawOp::Kind::Text);
  EXPECT_EQ(caption.text, "Melodora32 Setup");
  EXPECT_EQ(caption.x1, 4 * 15);
  EXPECT_EQ(caption.y1, 4 * 15);
  EXPECT_EQ(caption.color, tk::kColorWhite);
}

// Icon and text share their vertical centre with the window's scale.
void ExpectCentred(ui::MessageForm& frm) {
  const double middle = frm.ScaleHeight() / 2;
  EXPECT_NEAR(frm.imgMsg.Top() + frm.imgMsg.Height() / 2, middle, 1e-6);
  EXPECT_NEAR(frm.lblMsg.Top() + frm.lblMsg.Height() / 2, middle, 1e-6);
}

TEST_F(ConductorFormTest, StatusMessageOfOneLineSitsBesideTheIconInTheMiddleOfTheScreen) {
  ui::MessageForm& frm = forms.frmMessage;
  forms.frmConductor.ShowStatusMessage("Setup is checking for necessary disk space...");

  EXPECT_TRUE(frm.Visible());
  EXPECT_FALSE(frm.ShownModally());
  EXPECT_EQ(frm.lblMsg.DisplayLines().size(), 1u);
  EXPECT_NEAR(frm.ScaleHeight(), 2 * 480, 1e-6);  // twice the icon, in twips as designed
  ExpectCentred(frm);
  // Centred as a window of 5340 x 900 twips inside a fixed frame without a title bar (45 twips a side).
  EXPECT_EQ(frm.Width(), 5340 + 90);
  EXPECT_EQ(frm.Height(), 900 + 90);
  EXPECT_EQ(frm.Left(), 6000 - 5430 / 2);
  EXPECT_EQ(frm.Top(), 3825 - 990 / 2);
  EXPECT_EQ(setup.busyCursor.intBusyCount, 0);
}

TEST_F(ConductorFormTest, LongStatusMessageWrapsAndTheScaleMakesRoomForItAndHalfTheIcon) {
  ui::MessageForm& frm = forms.frmMessage;
  std::string text;
  while (text.size() < 400) text += "Setup is updating your system, which may take a while. ";
  forms.frmConductor.ShowStatusMessage(text);

  const std::size_t lines = frm.lblMsg.DisplayLines().size();
  ASSERT_GT(lines, 4u);  // taller than the window's inner height
  // In twips: the label is its lines tall; the scale, set while one unit stood for 900 / 960 twips (the designed
  // client height over twice the icon), is the label's height plus half the icon's, in those units.
  const double unit = 900.0 / 960.0;
  EXPECT_NEAR(frm.ScaleHeight(), (195.0 * static_cast<double>(lines) + 240) / unit, 1e-6);
  ExpectCentred(frm);
}

TEST_F(ConductorFormTest, StatusMessageIsReplacedInPlaceUntilUnloaded) {
  ui::MessageForm& frm = forms.frmMessage;
  std::string longText(300, 'x');
  for (std::size_t i = 10; i < longText.size(); i += 11) longText[i] = ' ';
  forms.frmConductor.ShowStatusMessage(longText);
  forms.frmConductor.ShowStatusMessage("Setup is creating program icons...");

  EXPECT_TRUE(frm.Visible());
  EXPECT_EQ(frm.lblMsg.Caption(), "Setup is creating program icons...");
  EXPECT_EQ(frm.lblMsg.DisplayLines().size(), 1u);
  ExpectCentred(frm);

  forms.frmConductor.UnloadStatusMessage();
  EXPECT_FALSE(frm.Loaded());
  // Shown again after the unload, it starts from its design.
  forms.frmConductor.ShowStatusMessage("Setup is updating your system...");
  EXPECT_NEAR(frm.ScaleHeight(), 2 * 480, 1e-6);  // twice the icon, in twips as designed
  ExpectCentred(frm);
}

}  // namespace
}  // namespace uitest
