/*
 * Checks how progress is painted into a picture box and how the copy window is shown, closed and
 * unloaded. The painting tests call UpdateProgress and read the drawing operations the picture
 * recorded, so they judge text, colours and geometry instead of pixels. The window tests show the
 * form through ShowCopyWindow; the close-box test queues its answer before the action that raises
 * the question.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/Messages.h"
#include "install/CopyWindow.h"
#include "install/SectionRig.h"
#include "platform/toolkit/Toolkit.h"

namespace sectiontest {
namespace {

using common::LoadMessageText;

const tk::Color kDarkBlue = tk::RGB(0, 0, 128);
const tk::Color kWhite = tk::RGB(255, 255, 255);

// The last text printed and the last filled box drawn on the surface.
struct Painted {
  tk::DrawOp text;
  tk::DrawOp bar;
};

// Later operations overwrite earlier ones, so earlier paintings of a reused picture do not show
// through. A kind that was not drawn leaves its DrawOp as constructed.
Painted LastPainting(const tk::PictureBox& pic) {
  Painted p;
  for (const tk::DrawOp& op : pic.Drawing()) {
    if (op.kind == tk::DrawOp::Kind::Text) p.text = op;
    if (op.kind == tk::DrawOp::Kind::FilledBox) p.bar = op;
  }
  return p;
}

TEST(UpdateProgress, PercentTextsAndBar) {
  struct Case {
    float sngFraction;
    bool fShowEnds;
    const char* strText;
  };
  // Unless the ends are asked for, the text stays between 1% and 99%: 0.004 rounds to 0 but reads
  // 1%, and 0.995 stays at 99%. With fShowEnds set, 0 and 1 read 0% and 100%.
  const Case cases[] = {
      {0.0f, false, "1%"},  {1.0f, false, "99%"}, {0.004f, false, "1%"}, {0.995f, false, "99%"},
      {0.5f, false, "50%"}, {0.0f, true, "0%"},   {1.0f, true, "100%"},
  };
  SectionRig rig(false);
  tk::PictureBox& pic = rig.Copy().picStatus;
  for (const Case& c : cases) {
    install::UpdateProgress(rig.h.setup, pic, c.sngFraction, c.fShowEnds);
    const Painted p = LastPainting(pic);
    EXPECT_EQ(p.text.text, c.strText) << c.sngFraction;
    EXPECT_EQ(p.text.color, kDarkBlue);
    EXPECT_EQ(p.bar.drawMode, tk::R2_NOTXORPEN);
    if (c.sngFraction > 0) {
      // The bar follows the raw fraction, even where the text is held back.
      EXPECT_EQ(p.bar.color, kDarkBlue) << c.sngFraction;
      EXPECT_NEAR(p.bar.x2 - p.bar.x1, pic.ScaleWidth() * c.sngFraction, 0.01) << c.sngFraction;
      EXPECT_NEAR(p.bar.y2 - p.bar.y1, pic.ScaleHeight(), 0.01);
    } else {
      // No bar: the fill in the back colour leaves the picture as it was in this drawing mode.
      EXPECT_EQ(p.bar.color, kWhite);
    }
  }
}

TEST(UpdateProgress, TheTextStaysCentredInBoxesOfAnySize) {
  SectionRig rig(false);
  tk::PictureBox& pic = rig.Copy().picStatus;
  for (auto [width, height] : {std::pair{5592.0, 384.0}, std::pair{1200.0, 900.0}, std::pair{300.0, 150.0}}) {
    pic.Move(pic.Left(), pic.Top(), width, height);
    install::UpdateProgress(rig.h.setup, pic, 0.42f);
    const Painted p = LastPainting(pic);
    const double textWidth = pic.TextWidth(p.text.text);
    const double textHeight = pic.TextHeight(p.text.text);
    // The left edge plus half the text's width must meet the middle of the box; the tolerance of
    // one unit leaves room for rounding.
    EXPECT_NEAR(p.text.x1 + textWidth / 2, pic.ScaleWidth() / 2, 1.0) << width;
    EXPECT_NEAR(p.text.y1 + textHeight / 2, pic.ScaleHeight() / 2, 1.0) << height;
  }
}

TEST(CopyWindow, ShownModelessWithItsTextsAndCancelFocused) {
  SectionRig rig(false);
  install::CopyForm& frm = rig.Copy();
  install::ShowCopyWindow(rig.h.setup);
  EXPECT_TRUE(frm.Visible());
  EXPECT_FALSE(frm.ShownModally());
  EXPECT_EQ(frm.Caption(), "Melodora32 Setup");
  EXPECT_EQ(frm.cmdExit.Caption(), LoadMessageText(705));
  EXPECT_EQ(frm.lblCopy.Caption(), LoadMessageText(706));
  EXPECT_EQ(frm.lblDestFile.Caption(), "");
  EXPECT_EQ(frm.ActiveControl(), &frm.cmdExit);
  install::UnloadCopyWindow(rig.h.setup);
  EXPECT_FALSE(frm.Loaded());
}

TEST(CopyWindow, TheCloseBoxAsksWhetherToLeave) {
  struct Case {
    int intAnswer;
    std::optional<int> exitCode;
  };
  for (const Case& c : {Case{tk::IDNO, std::nullopt}, Case{tk::IDYES, common::kExitUserLeft}}) {
    SectionRig rig(false);
    install::ShowCopyWindow(rig.h.setup);
    rig.h.driver.Answer(c.intAnswer);
    // ExitCodeOf gives no value when the action returns normally, which is how answering No shows
    // up here.
    EXPECT_EQ(ExitCodeOf([&] { rig.h.toolkit.User().Close(rig.Copy()); }), c.exitCode);
    ASSERT_FALSE(rig.h.Boxes().empty());
    EXPECT_EQ(rig.h.Boxes()[0].text, LoadMessageText(411));
    if (!c.exitCode) {
      EXPECT_TRUE(rig.Copy().Visible());
    }
  }
}

}  // namespace
}  // namespace sectiontest
