#include "UiTestSupport.h"
#include "common/WindowHelpers.h"

namespace uitest {
namespace {

using WindowHelpersTest = UiTest;

TEST_F(WindowHelpersTest, BusyCursorNestsAndAnExtraOffIsHarmless) {
  struct Step {
    std::int16_t value;
    int count;
    int pointer;
  };
  const Step steps[] = {
      {common::kBusyOn, 1, tk::kHourglass},  {common::kBusyOn, 2, tk::kHourglass},
      {common::kBusyOff, 1, tk::kHourglass},                                       // one on is still open
      {tk::kArrow, 1, tk::kArrow},                                                 // set directly, the count untouched
      {common::kBusyOff, 0, tk::kDefault},   {common::kBusyOff, 0, tk::kDefault},  // an off too many
      {common::kBusyOn, 1, tk::kHourglass},  // and the next on still counts from none
  };
  for (const Step& s : steps) {
    common::SetBusyCursor(setup, s.value);
    EXPECT_EQ(setup.busyCursor.intBusyCount, s.count) << "after " << s.value;
    EXPECT_EQ(Pointer(), s.pointer) << "after " << s.value;
  }
}

TEST_F(WindowHelpersTest, CenterFormUsesTheUpperPartOfTheScreenInWholeTwips) {
  // The headless screen is 800 x 600 pixels: 12000 x 9000 twips, of which the upper 85 % are 7650. The window is
  // centred with its frame: a fixed dialog adds 90 twips to the width and 360 to the height of its client area.
  struct Case {
    const char* what;
    tk::FormDesign design;
    double left, top;
  };
  const Case cases[] = {
      {"a borderless window", tk::FormDesign("frmSample", 6000, 3000).Border(tk::kBSNone), 3000, 3825 - 1500},
      {"a dialog, frame included", tk::FormDesign("frmSample", 6000, 3000).Dialog(), 6000 - 3045, 3825 - 1680},
      {"odd sizes are taken to whole twips first", tk::FormDesign("frmSample", 6001, 3001.5).Border(tk::kBSNone),
       6000 - 3000, 3825 - 1501},
      {"taller than 85 % of the screen", tk::FormDesign("frmSample", 4000, 9000).Border(tk::kBSNone), 4000,
       3825 - 4500},
  };
  for (const Case& c : cases) {
    tk::Form frm(h.toolkit, c.design);
    common::SetBusyCursor(setup, common::kBusyOn);
    common::CenterForm(setup, frm);
    EXPECT_EQ(frm.Left(), c.left) << c.what;
    EXPECT_EQ(frm.Top(), c.top) << c.what;
    // Its own busy period is closed again; the caller's stays open.
    EXPECT_EQ(setup.busyCursor.intBusyCount, 1) << c.what;
    EXPECT_EQ(Pointer(), tk::kHourglass) << c.what;
    common::SetBusyCursor(setup, common::kBusyOff);
  }
}

TEST_F(WindowHelpersTest, Draw3DLineIsAShadowWithAHighlightBelowReachingBeyondBothEnds) {
  tk::Form frm(h.toolkit, tk::FormDesign("frmSample", 6000, 3000));
  common::Draw3DLine(setup, frm, 100, 200, 1000);
  const std::vector<Stroke> expected = {
      LineOf(100, 200, 1100, 200, tk::kButtonShadow),
      LineOf(1105, 220, 95, 220, tk::k3DHighlight),
  };
  EXPECT_EQ(Strokes(frm, 1, 1), expected);
}

}  // namespace
}  // namespace uitest
