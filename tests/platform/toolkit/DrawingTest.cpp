// Drawing records, scales, and the fixed text model with word wrap and auto-size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SampleForms.h"

namespace toolkit_test {
namespace {

TEST(Drawing, PercentBarIsRecordedWithNotXorPenOverCopyPenText) {
  Headless h;
  frmProgress form(h.app);
  PictureBox& pic = form.picStatus;
  pic.Line(0, 0, 10, 10);  // cleared below
  pic.Cls();
  DrawPercent(pic, 0.5);
  const std::vector<DrawOp>& ops = pic.Drawing();
  ASSERT_EQ(ops.size(), 3u);
  // Inner size: 5592 x 384 less a 2-pixel border on each side.
  EXPECT_DOUBLE_EQ(pic.ScaleWidth(), 5592 - 60);
  EXPECT_DOUBLE_EQ(pic.ScaleHeight(), 384 - 60);

  EXPECT_EQ(ops[0].kind, DrawOp::Kind::FilledBox);
  EXPECT_EQ(ops[0].drawMode, R2_COPYPEN);
  EXPECT_EQ(ops[0].color, RGB(255, 255, 255));
  EXPECT_DOUBLE_EQ(ops[0].x2 - ops[0].x1, 17 * 15);  // round(3 x 5.5) pixels
  EXPECT_DOUBLE_EQ(ops[0].y2 - ops[0].y1, 13 * 15);  // one line of 8.25 points

  EXPECT_EQ(ops[1].kind, DrawOp::Kind::Text);
  EXPECT_EQ(ops[1].text, "50%");
  EXPECT_EQ(ops[1].drawMode, R2_COPYPEN);
  EXPECT_DOUBLE_EQ(ops[1].x1, ops[0].x1);
  EXPECT_DOUBLE_EQ(ops[1].y1, ops[0].y1);
  EXPECT_EQ(ops[1].color, RGB(0, 0, 128));

  EXPECT_EQ(ops[2].kind, DrawOp::Kind::FilledBox);
  EXPECT_EQ(ops[2].drawMode, R2_NOTXORPEN);
  EXPECT_DOUBLE_EQ(ops[2].x2, (5592 - 60) / 2.0);
  EXPECT_DOUBLE_EQ(ops[2].y2, 384 - 60);
  EXPECT_EQ(pic.VisibleText(), "50%");
}

// A refresh asks a picture box to paint itself exactly while it keeps no drawing of its own, as set at run time.
TEST(Drawing, RefreshPaintsAPictureBoxThatKeepsNoDrawingAsItIsSetNow) {
  Headless h;
  frmProgress form(h.app);  // its picture box keeps its drawing, as designed
  PictureBox& pic = form.picStatus;
  int paints = 0;
  pic.OnPaint = [&paints] { ++paints; };
  form.Show();
  pic.Refresh();
  EXPECT_EQ(paints, 0);
  pic.SetAutoRedraw(false);
  pic.Refresh();
  EXPECT_EQ(paints, 1);
  pic.SetAutoRedraw(true);
  pic.Refresh();
  EXPECT_EQ(paints, 1);
}

TEST(Drawing, LinesBoxesAndPrintMoveTheDrawingPosition) {
  Headless h;
  frmAsk form(h.app);
  form.SetForeColor(kButtonShadow);
  form.SetFillStyle(kFSSolid);
  form.SetFillColor(kColorBlue);
  form.Line(100, 200, 1100, 200);
  EXPECT_DOUBLE_EQ(form.CurrentX(), 1100);
  form.LineTo(100 - 5, 220, k3DHighlight);
  form.Line(10, 10, 50, 50, std::nullopt, LineKind::Box);
  form.SetCurrentX(30);
  form.SetCurrentY(40);
  form.Print("Setup");
  EXPECT_DOUBLE_EQ(form.CurrentX(), 0);
  EXPECT_DOUBLE_EQ(form.CurrentY(), 40 + 13 * 15 * 1.0);  // bold keeps the line height

  const std::vector<DrawOp>& ops = form.Drawing();
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].color, kButtonShadow);  // no colour given: the fore colour
  EXPECT_EQ(ops[1].kind, DrawOp::Kind::Line);
  EXPECT_DOUBLE_EQ(ops[1].x1, 1100);  // from where the last line ended
  EXPECT_DOUBLE_EQ(ops[1].x2, 95);
  EXPECT_EQ(ops[1].color, k3DHighlight);
  EXPECT_EQ(ops[2].kind, DrawOp::Kind::Box);
  EXPECT_EQ(ops[2].fillStyle, kFSSolid);
  EXPECT_EQ(ops[2].fillColor, kColorBlue);
  EXPECT_EQ(ops[3].text, "Setup");
  EXPECT_TRUE(ops[3].font.bold);
  form.Cls();
  EXPECT_TRUE(form.Drawing().empty());
  EXPECT_DOUBLE_EQ(form.CurrentY(), 0);
}

// A drawing that goes on without an erase, three ops a step; the surface keeps only its newest ops, in memory that
// stops growing, and still knows the text shown and how many ops came before.
TEST(Drawing, AnEndlessDrawingKeepsABoundedRecordOfItsNewestOps) {
  Headless h;
  frmProgress form(h.app);
  PictureBox& pic = form.picStatus;
  constexpr int kSteps = 34000;  // 102,000 ops
  std::size_t capacityHalfWay = 0;
  for (int i = 0; i < kSteps; ++i) {
    DrawPercentOver(pic, (i % 100) / 100.0);
    ASSERT_LE(pic.Drawing().size(), Surface::kDrawingLimit) << "after step " << i;
    if (i == kSteps / 2) capacityHalfWay = pic.Drawing().capacity();
  }
  EXPECT_LE(capacityHalfWay, Surface::kDrawingLimit);
  EXPECT_EQ(pic.Drawing().capacity(), capacityHalfWay);
  EXPECT_GE(pic.Drawing().size(), Surface::kDrawingKept);
  EXPECT_EQ(pic.ForgottenOps() + pic.Drawing().size(), 3u * kSteps);

  // The last step is the last three ops.
  const std::vector<DrawOp>& ops = pic.Drawing();
  const DrawOp& text = ops[ops.size() - 2];
  EXPECT_EQ(text.kind, DrawOp::Kind::Text);
  EXPECT_EQ(text.text, "99%");
  EXPECT_EQ(ops.back().drawMode, R2_NOTXORPEN);
  EXPECT_DOUBLE_EQ(ops.back().x2, pic.ScaleWidth() * 0.99);
  EXPECT_EQ(pic.VisibleText(), "99%");
}

// The text shown outlives its op; a Cls, a back colour or a new load starts a new generation with nothing
// forgotten and nothing shown.
TEST(Drawing, TheShownTextOutlivesItsForgottenOpUntilTheNextGeneration) {
  struct Case {
    const char* name;
    std::function<void(frmProgress&)> clear;
  };
  const Case cases[] = {
      {"Cls", [](frmProgress& f) { f.picStatus.Cls(); }},
      {"back colour", [](frmProgress& f) { f.picStatus.SetBackColor(RGB(255, 255, 255)); }},
      {"unloaded and loaded again",
       [](frmProgress& f) {
         f.Unload();
         f.Load();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    frmProgress form(h.app);
    PictureBox& pic = form.picStatus;
    pic.Print("42%");
    for (std::size_t i = 0; i < 2 * Surface::kDrawingLimit; ++i) pic.Line(0, 0, 10, static_cast<double>(i));
    ASSERT_GT(pic.ForgottenOps(), 0u);
    for (const DrawOp& op : pic.Drawing()) ASSERT_NE(op.kind, DrawOp::Kind::Text);
    EXPECT_EQ(pic.VisibleText(), "42%");

    const std::uint64_t generation = pic.DrawingGeneration();
    c.clear(form);
    EXPECT_NE(pic.DrawingGeneration(), generation);
    EXPECT_EQ(pic.ForgottenOps(), 0u);
    EXPECT_TRUE(pic.Drawing().empty());
    EXPECT_EQ(pic.VisibleText(), "");
  }
}

// A backend that keeps a drawing of its own, as one with pixels does: on every Refresh it takes in the ops it has
// not seen, by their numbers.
class CopyingBackend : public headless::HeadlessBackend {
 public:
  const Surface* surface = nullptr;
  std::vector<DrawOp> copy;
  std::uint64_t generation = 0;
  bool missed = false;  // some op was forgotten before this backend saw it

  void Refresh(Form&) override {
    if (!surface) return;
    if (surface->DrawingGeneration() != generation) {
      copy.clear();
      generation = surface->DrawingGeneration();
    }
    if (copy.size() < surface->ForgottenOps()) {
      missed = true;
      return;
    }
    const std::vector<DrawOp>& ops = surface->Drawing();
    for (std::size_t i = copy.size() - surface->ForgottenOps(); i < ops.size(); ++i) copy.push_back(ops[i]);
  }
};

// The surface forgets ops only after a refresh of its form has let the backend take them in: a backend that
// copies on refresh alone ends with every op of the generation, each once and in order, while the form is never
// shown (nothing else refreshes it).
TEST(Drawing, ABackendThatKeepsThePictureSeesEveryOpBeforeItIsForgotten) {
  CopyingBackend backend;
  Toolkit app{backend};
  frmProgress form(app);
  PictureBox& pic = form.picStatus;
  backend.surface = &pic;
  constexpr int kFirst = 1500, kSecond = 2500;
  for (int i = 0; i < kFirst; ++i) DrawPercentOver(pic, 0.5);
  pic.Cls();
  for (int i = 0; i < kSecond; ++i) DrawPercentOver(pic, (i % 100) / 100.0);
  ASSERT_GT(pic.ForgottenOps(), 0u);
  backend.Refresh(form);

  EXPECT_FALSE(backend.missed);
  ASSERT_EQ(backend.copy.size(), 3u * kSecond);
  for (int i = 0; i < kSecond; ++i) {
    SCOPED_TRACE(i);
    const DrawOp* step = &backend.copy[3 * static_cast<std::size_t>(i)];
    ASSERT_EQ(step[0].kind, DrawOp::Kind::FilledBox);
    ASSERT_EQ(step[0].drawMode, R2_COPYPEN);
    ASSERT_EQ(step[1].text, std::to_string(i % 100) + "%");
    ASSERT_EQ(step[2].drawMode, R2_NOTXORPEN);
    ASSERT_DOUBLE_EQ(step[2].x2, pic.ScaleWidth() * ((i % 100) / 100.0));
  }
}

// Assigning the back colour of a form or a picture box erases that surface's drawing, even when the colour is the
// one it has. The drawing position stays where the drawing left it. Nothing else is erased: not the other
// surface, and not by a label taking a colour.
TEST(Drawing, AssigningTheBackColourErasesThatSurfacesDrawing) {
  struct Case {
    const char* name;
    bool onForm;
    bool sameColour;
  };
  const Case cases[] = {
      {"picture box, a new colour", false, false},
      {"picture box, the colour it has", false, true},
      {"form, a new colour", true, false},
      {"form, the colour it has", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    frmProgress form(h.app);
    PictureBox& pic = form.picStatus;
    Surface& erased = c.onForm ? static_cast<Surface&>(form) : pic;
    Surface& kept = c.onForm ? static_cast<Surface&>(pic) : form;
    for (Surface* s : {&erased, &kept}) {
      s->Line(0, 0, 100, 100, kColorBlue, LineKind::BoxFilled);
      s->Print("42%");
      s->SetCurrentX(300);
      s->SetCurrentY(120);
    }
    const std::uint64_t generation = erased.DrawingGeneration(), keptGeneration = kept.DrawingGeneration();
    form.lblFile.SetBackColor(kColorBlue);
    ASSERT_EQ(erased.Drawing().size(), 2u);
    ASSERT_EQ(erased.DrawingGeneration(), generation);

    const Color before = c.onForm ? form.BackColor() : pic.BackColor();
    const Color colour = c.sameColour ? before : RGB(255, 255, 255);
    ASSERT_EQ(colour == before, c.sameColour);
    if (c.onForm) {
      form.SetBackColor(colour);
    } else {
      pic.SetBackColor(colour);
    }
    EXPECT_EQ(c.onForm ? form.BackColor() : pic.BackColor(), colour);
    EXPECT_TRUE(erased.Drawing().empty());
    EXPECT_NE(erased.DrawingGeneration(), generation);
    EXPECT_EQ(erased.LastText(), "");
    EXPECT_DOUBLE_EQ(erased.CurrentX(), 300);
    EXPECT_DOUBLE_EQ(erased.CurrentY(), 120);
    ASSERT_EQ(kept.Drawing().size(), 2u);
    EXPECT_EQ(kept.DrawingGeneration(), keptGeneration);
    EXPECT_EQ(kept.LastText(), "42%");

    // Printing goes on from the kept position, as op 0 of the new generation.
    erased.Print("43%");
    ASSERT_EQ(erased.Drawing().size(), 1u);
    EXPECT_EQ(erased.ForgottenOps(), 0u);
    EXPECT_DOUBLE_EQ(erased.Drawing()[0].x1, 300);
    EXPECT_DOUBLE_EQ(erased.Drawing()[0].y1, 120);
  }
}

// The copy window's progress routine sets the box's back colour and then draws the text and the bar, after every
// file. Each update erases the one before, so the record holds the last update alone, as it is drawn on a fresh
// box, instead of bars piling up and inverting one another.
TEST(Drawing, EachProgressUpdateErasesTheOneBefore) {
  Headless h;
  frmProgress form(h.app);
  PictureBox& pic = form.picStatus;
  constexpr int kUpdates = 1000;  // more ops than the record keeps, were they piling up
  for (int i = 1; i <= kUpdates; ++i) {
    const std::uint64_t generation = pic.DrawingGeneration();
    DrawPercent(pic, 0.5 * i / kUpdates);
    ASSERT_NE(pic.DrawingGeneration(), generation) << "update " << i;
    ASSERT_EQ(pic.Drawing().size(), 3u) << "update " << i;
    ASSERT_EQ(pic.ForgottenOps(), 0u) << "update " << i;
  }

  frmProgress fresh(h.app);
  DrawPercent(fresh.picStatus, 0.5);
  const std::vector<DrawOp>& ops = pic.Drawing();
  const std::vector<DrawOp>& alone = fresh.picStatus.Drawing();
  ASSERT_EQ(alone.size(), ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ops[i].kind, alone[i].kind);
    EXPECT_EQ(ops[i].drawMode, alone[i].drawMode);
    EXPECT_EQ(ops[i].color, alone[i].color);
    EXPECT_EQ(ops[i].text, alone[i].text);
    EXPECT_DOUBLE_EQ(ops[i].x1, alone[i].x1);
    EXPECT_DOUBLE_EQ(ops[i].y1, alone[i].y1);
    EXPECT_DOUBLE_EQ(ops[i].x2, alone[i].x2);
    EXPECT_DOUBLE_EQ(ops[i].y2, alone[i].y2);
  }
  EXPECT_EQ(pic.VisibleText(), "50%");
}

class frmPixels : public Form {
 public:
  explicit frmPixels(Toolkit& app)
      : Form(app, FormDesign("frmPixels", 6000, 4000).Border(kBSNone).Scale(kScalePixels)) {}
  PictureBox picContainer{*this, Design("picContainer", 330, 510, 1170, 1080).Border(kBSNone).Scale(kScalePixels)};
  PictureBox picInstall{picContainer, Design("picInstall", 75, 75, 960, 900).Border(kBSNone).Scale(kScalePixels)};
};

TEST(Drawing, ScalesMapCoordinatesAndChildrenFollowTheirContainer) {
  Headless h;
  frmPixels form(h.app);
  EXPECT_DOUBLE_EQ(form.ScaleWidth(), 400);
  EXPECT_DOUBLE_EQ(form.picContainer.Left(), 22);  // in the form's pixels
  EXPECT_DOUBLE_EQ(form.picInstall.Left(), 5);     // in the container's pixels
  EXPECT_DOUBLE_EQ(form.picInstall.Width(), 64);
  form.picInstall.SetLeft(form.picInstall.Left() + 1);
  EXPECT_DOUBLE_EQ(form.picInstall.Properties().left, 90);
  form.picContainer.Line(4, 4, 70, 66, k3DDKShadow, LineKind::Box);
  EXPECT_DOUBLE_EQ(form.picContainer.Drawing().back().x2, 70 * 15);
  EXPECT_DOUBLE_EQ(form.picContainer.TextHeight("Ag"), 13);

  form.SetScaleHeight(100);  // a scale of one's own: the window keeps its size
  EXPECT_EQ(form.ScaleMode(), kScaleUser);
  EXPECT_DOUBLE_EQ(form.ScaleHeight(), 100);
  EXPECT_DOUBLE_EQ(form.ScaleWidth(), 400);
  EXPECT_DOUBLE_EQ(form.Height(), 4000);
  EXPECT_DOUBLE_EQ(form.picContainer.Top(), 510 / 40.0);
  form.SetScaleMode(kScaleTwips);
  EXPECT_DOUBLE_EQ(form.ScaleHeight(), 4000);
}

TEST(Drawing, DesignedSizeIsTheClientAreaAndTheWindowAddsItsFrame) {
  // Frames at 15 twips a pixel: a fixed edge 3 pixels (45 twips), a sizable one 4 (60), the title bar 18 (270).
  struct Case {
    const char* name;
    FormDesign design;
    double outerWidth, outerHeight;
  };
  const Case cases[] = {
      {"no border", FormDesign("f", 3000, 2000).Border(kBSNone), 3000, 2000},
      {"fixed dialog with caption", FormDesign("f", 3000, 2000).Dialog().Caption("x"), 3000 + 90, 2000 + 90 + 270},
      {"fixed dialog with a control box but no caption", FormDesign("f", 3000, 2000).Dialog(), 3000 + 90,
       2000 + 90 + 270},
      {"fixed dialog without caption or control box", FormDesign("f", 5340, 900).Dialog().NoControlBox(), 5340 + 90,
       900 + 90},
      {"sizable", FormDesign("f", 3000, 2000).Caption("x"), 3000 + 120, 2000 + 120 + 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    Form form(h.app, c.design);
    EXPECT_DOUBLE_EQ(form.ScaleWidth(), c.design.width);
    EXPECT_DOUBLE_EQ(form.ScaleHeight(), c.design.height);
    EXPECT_DOUBLE_EQ(form.Width(), c.outerWidth);
    EXPECT_DOUBLE_EQ(form.Height(), c.outerHeight);

    // Resizing the window keeps the frame: the client area takes the change.
    form.SetHeight(form.Height() - 750);
    EXPECT_DOUBLE_EQ(form.ScaleHeight(), c.design.height - 750);
    form.Move(100, 200, c.outerWidth + 500);
    EXPECT_DOUBLE_EQ(form.ScaleWidth(), c.design.width + 500);
    EXPECT_DOUBLE_EQ(form.Width(), c.outerWidth + 500);
    EXPECT_DOUBLE_EQ(form.Left(), 100);
    EXPECT_DOUBLE_EQ(form.Top(), 200);
  }
}

TEST(Drawing, AMaximisedWindowCoversTheScreenFrameIncluded) {
  struct Case {
    const char* name;
    FormDesign design;
    double innerWidth, innerHeight;
  };
  const Case cases[] = {
      {"borderless", FormDesign("f", 100, 100).Border(kBSNone).Maximized(), 12000, 9000},
      {"sizable with caption", FormDesign("f", 100, 100).Caption("x").Maximized(), 12000 - 120, 9000 - 120 - 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    Form form(h.app, c.design);
    EXPECT_DOUBLE_EQ(form.Width(), h.app.TheScreen().Width());
    EXPECT_DOUBLE_EQ(form.Height(), h.app.TheScreen().Height());
    EXPECT_DOUBLE_EQ(form.ScaleWidth(), c.innerWidth);
    EXPECT_DOUBLE_EQ(form.ScaleHeight(), c.innerHeight);
  }
}

class frmLabels : public Form {
 public:
  explicit frmLabels(Toolkit& app) : Form(app, FormDesign("frmLabels", 6000, 4000)) {}
  Label lblWrap{*this, Design("lblWrap", 0, 0, 1500, 195).AutoSize().WordWrap()};
  Label lblGrow{*this, Design("lblGrow", 0, 0, 100, 100).AutoSize()};
  Label lblFixed{*this, Design("lblFixed", 0, 0, 1500, 195)};
};

TEST(TextModel, WordWrapAndAutoSizeFollowTheFixedMetrics) {
  struct Case {
    const char* name;
    std::string caption;
    bool bold;
    std::vector<std::string> wrapped;  // lines of lblWrap (width 1500 twips = 100 pixels = 18 characters)
    double growWidth;                  // width lblGrow takes, twips
    double growHeight;
  };
  const Case cases[] = {
      {"one short line", "Drive", false, {"Drive"}, 28 * 15, 195},  // 5 x 5.5 = 27.5 -> 28 pixels
      {"wraps at blanks, keeping inner blanks",
       "Setup cannot install.  Close it now please",
       false,
       {"Setup cannot", "install.  Close it", "now please"},
       231 * 15,
       195},
      {"a word wider than the label keeps its own line",
       "Installation_directory_name x",
       false,
       {"Installation_directory_name", "x"},
       160 * 15,
       195},
      {"mnemonic ampersands are not drawn", "Dri&ves:", false, {"Drives:"}, 39 * 15, 195},
      {"line feeds break lines", "one\ntwo", false, {"one", "two"}, 17 * 15, 2 * 195},
      {"bold is wider", "Drive", true, {"Drive"}, 30 * 15, 195},  // 5 x 6.05 = 30.25
      {"empty caption keeps one line", "", false, {""}, 0, 195},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    frmLabels form(h.app);
    for (Label* l : {&form.lblWrap, &form.lblGrow}) {
      l->SetFontBold(c.bold);
      l->SetCaption(c.caption);
    }
    EXPECT_EQ(form.lblWrap.DisplayLines(), c.wrapped);
    EXPECT_DOUBLE_EQ(form.lblWrap.Width(), 1500);
    EXPECT_DOUBLE_EQ(form.lblWrap.Height(), 195.0 * static_cast<double>(c.wrapped.size()));
    EXPECT_DOUBLE_EQ(form.lblGrow.Width(), c.growWidth);
    EXPECT_DOUBLE_EQ(form.lblGrow.Height(), c.growHeight);
  }
}

TEST(TextModel, LabelsWithoutAutoSizeKeepTheirSizeAndResizingRewraps) {
  Headless h;
  frmLabels form(h.app);
  form.lblFixed.SetCaption("Setup cannot install.  Close it now please");
  EXPECT_EQ(form.lblFixed.DisplayLines().size(), 3u);
  EXPECT_DOUBLE_EQ(form.lblFixed.Height(), 195);
  form.lblWrap.SetCaption("Setup cannot install.  Close it now please");
  form.lblWrap.SetWidth(6000);
  EXPECT_DOUBLE_EQ(form.lblWrap.Height(), 195);
  EXPECT_DOUBLE_EQ(form.TextWidth("Setup"), 28 * 15);  // the form's own font
}

}  // namespace
}  // namespace toolkit_test
