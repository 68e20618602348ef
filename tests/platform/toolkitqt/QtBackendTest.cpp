// The Qt backend in offscreen windows: what the forms look like, and the user's keys, clicks, close box and
// message boxes reaching the forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QtSampleForms.h"
#include "support/MachineOptions.h"

namespace toolkitqt_test {
namespace {

const ::testing::Environment* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new OffscreenDisplay("toolkitqt-tests"));

using ::testing::Contains;

QWidget& Widget(QtRun& run, const Control& c) {
  QWidget* w = tq::WidgetOf(run.backend, c);
  EXPECT_NE(w, nullptr) << c.Name();
  return *w;
}

// Where a control should be in its window, in pixels, from its twips (15 a pixel at 96 dpi).
QRect Expected(const Control& c) {
  const Design& d = c.Properties();
  QPoint origin(0, 0);
  if (Control* outer = c.ContainerOf().AsControl()) origin = Expected(*outer).topLeft();
  if (c.Kind() == ControlKind::Line) {
    return QRect(QPoint(tq::Px(d.x1, 15), tq::Px(d.y1, 15)), QPoint(tq::Px(d.x2, 15), tq::Px(d.y2, 15)))
        .normalized()
        .translated(origin);
  }
  return QRect(origin + QPoint(tq::Px(d.left, 15), tq::Px(d.top, 15)),
               QSize(tq::Px(d.width, 15), tq::Px(d.height, 15)));
}

void ExpectLaidOut(QtRun& run, Form& form) {
  QWidget* window = tq::WindowOf(run.backend, form);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), QSize(tq::Px(form.InnerWidthTwips(), 15), tq::Px(form.InnerHeightTwips(), 15)));
  for (Control* c : form.Controls()) {
    SCOPED_TRACE(c->Name());
    QWidget& w = Widget(run, *c);
    EXPECT_EQ(QRect(w.mapTo(window, QPoint(0, 0)), w.size()), Expected(*c));
    EXPECT_EQ(w.isVisibleTo(window), c->Properties().visible);
  }
}

TEST(QtScreen, TwipsArePixelsAtTheScreensResolution) {
  QtRun run;
  EXPECT_EQ(run.app.TheScreen().TwipsPerPixelX(), 15);
  EXPECT_EQ(run.app.TheScreen().TwipsPerPixelY(), 15);
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(run.app.TheScreen().Width(), screen.width() * 15.0);
  EXPECT_EQ(run.app.TheScreen().Height(), screen.height() * 15.0);
  // Text is measured in whole pixels with the face that stands in for the Windows font.
  const TextExtent e = run.backend.MeasureText(Font{}, "Setup");
  EXPECT_GT(e.width, 0);
  EXPECT_EQ(std::fmod(e.width, 15.0), 0);
  EXPECT_EQ(run.backend.MeasureText(Font{"MS Sans Serif", 8.25, true}, "Setup").height, e.height);
  EXPECT_GT(run.backend.MeasureText(Font{"MS Sans Serif", 8.25, true}, "Setup").width, e.width);
}

TEST(QtDisplayChoice, WindowsNeedANamedPlatformOrADisplay) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool available;
  };
  const Case cases[] = {
      {"nothing set", {}, false},
      {"X11", {{"DISPLAY", ":0"}}, true},
      {"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {"a Qt platform", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {"empty values", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tq::DisplayAvailable(testsupport::EnvironmentOf(c.env)), c.available);
  }
}

// Each sample form at its designed size: every control where its twips put it, and a screenshot to look at.
TEST(QtRendering, SampleFormsAreLaidOutByTwipsAndSavedAsScreenshots) {
  QtRun run;
  frmDialog dialog(run.app);
  frmLists lists(run.app);
  frmProgress progress(run.app);
  frmBackground background(run.app);
  struct Case {
    Form* form;
    std::function<void()> draw;
  };
  const Case cases[] = {
      {&dialog, [] {}},
      {&lists, [] {}},
      {&progress, [&] { DrawPercent(progress.picStatus, 0.42); }},
      {&background,
       [&] {
         background.SetCaption("Sample Setup");
         background.Paint();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form->Name());
    c.form->Show();
    c.draw();
    const QImage shot = tq::Snapshot(run.backend, *c.form);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(ArtifactPath(c.form->Name() + ".png"))));
    ExpectLaidOut(run, *c.form);
  }

  // The word-wrapped label grew to the lines the toolkit wrapped, and shows them.
  EXPECT_GT(dialog.lblPrompt.Height(), 195);
  const auto& prompt = static_cast<QLabel&>(Widget(run, dialog.lblPrompt));
  EXPECT_EQ(prompt.text().count(QLatin1Char('\n')) + 1, static_cast<int>(dialog.lblPrompt.DisplayLines().size()));
  // Captions keep their mnemonics; the frame's children live in the group box.
  EXPECT_EQ(static_cast<QPushButton&>(Widget(run, dialog.cmdCancel)).text(), QStringLiteral("E&xit Setup"));
  EXPECT_EQ(Widget(run, dialog.cmdChDir).parentWidget(), &Widget(run, dialog.fraDir));
  EXPECT_NE(qobject_cast<QGroupBox*>(&Widget(run, dialog.fraDir)), nullptr);
  // "MS Sans Serif" is drawn with an installed face, bold where designed.
  const QFontInfo face(Widget(run, dialog.txtName).font());
  EXPECT_TRUE(QFontDatabase::families().contains(face.family())) << face.family().toStdString();
  EXPECT_FALSE(face.bold());
  EXPECT_TRUE(tq::WindowOf(run.backend, dialog)->font().bold());
  EXPECT_EQ(static_cast<QLineEdit&>(Widget(run, dialog.txtName)).maxLength(), 8);

  const QImage dlg = tq::Snapshot(run.backend, dialog);
  // The shape's 2-pixel black border, inside its bounds; the image's picture; the system shadow line.
  const QRect shape = Expected(dialog.shpFrame);
  EXPECT_EQ(QColor(dlg.pixel(shape.left() + 1, shape.center().y())), QColor(Qt::black));
  EXPECT_EQ(QColor(dlg.pixel(shape.right(), shape.center().y())), QColor(Qt::black));
  EXPECT_NE(QColor(dlg.pixel(shape.left() + 2, shape.center().y())), QColor(Qt::black));
  const QRect icon = Expected(dialog.imgIcon);
  EXPECT_EQ(QColor(dlg.pixel(icon.left() + 5, icon.top() + 20)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(dlg.pixel(icon.left() + 10, icon.top() + 10)), QColor(255, 255, 0));
  EXPECT_EQ(dlg.pixel(Expected(dialog.linSep).center()), tq::ToQColor(kButtonShadow, QGuiApplication::palette()).rgb());

  // The lists show the machine: drives, and the path's parents and sub directories.
  auto& drives = static_cast<QComboBox&>(Widget(run, lists.drvDrives));
  ASSERT_EQ(drives.count(), 2);
  EXPECT_EQ(drives.itemText(1), QStringLiteral("c: [SYSTEM]"));
  EXPECT_EQ(drives.currentIndex(), 1);
  auto& dirs = static_cast<QListWidget&>(Widget(run, lists.dirDirs));
  ASSERT_EQ(dirs.count(), 4);
  EXPECT_EQ(dirs.item(1)->data(Qt::UserRole).toString(), QStringLiteral("C:\\Program Files"));
  EXPECT_EQ(dirs.currentRow(), 1);
  EXPECT_EQ(dirs.item(3)->data(Qt::UserRole).toString(), QStringLiteral("C:\\Program Files\\Sample"));

  // The background fills the screen without a frame, bright blue at the top fading to black, the caption in white
  // over its black shadow.
  QWidget* bg = tq::WindowOf(run.backend, background);
  EXPECT_TRUE(bg->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(bg->windowFlags() & Qt::Tool);
  const QImage bgShot = tq::Snapshot(run.backend, background);
  EXPECT_EQ(bgShot.size(), QGuiApplication::primaryScreen()->geometry().size());
  EXPECT_EQ(QColor(bgShot.pixel(bgShot.width() - 1, 0)), QColor(0, 0, 255));
  EXPECT_LE(QColor(bgShot.pixel(bgShot.width() - 1, bgShot.height() - 1)).blue(), 2);
  bool white = false, shadow = false;
  for (int y = 4; y < 40; ++y) {
    for (int x = 4; x < 120; ++x) {
      const QColor px(bgShot.pixel(x, y));
      white = white || px == QColor(255, 255, 255);
      shadow = shadow || px == QColor(0, 0, 0);
    }
  }
  EXPECT_TRUE(white);
  EXPECT_TRUE(shadow);
  for (Form* f : {static_cast<Form*>(&dialog), static_cast<Form*>(&lists), static_cast<Form*>(&progress),
                  static_cast<Form*>(&background)}) {
    f->Unload();
  }
}

// The inverted text of the percentage bar: where the bar lies every pixel is not (bar colour xor what was there).
TEST(QtRendering, NotXorPenInvertsTheTextUnderTheBar) {
  QtRun run;
  frmProgress form(run.app);
  form.Show();
  PictureBox& pic = form.picStatus;
  pic.SetForeColor(RGB(0, 0, 128));
  pic.SetBackColor(kColorWhite);
  const std::string text = "50%";
  const double w = pic.TextWidth(text), h = pic.TextHeight(text);
  pic.SetCurrentX(std::round(pic.ScaleWidth() / 2 - w / 2));
  pic.SetCurrentY(std::round(pic.ScaleHeight() / 2 - h / 2));
  pic.Print(text);
  tq::SyncNow(run.backend, form);
  QWidget& box = Widget(run, pic);
  const QImage before = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
  before.save(QString::fromStdString(ArtifactPath("notxor-text.png")));

  const double half = std::round(pic.ScaleWidth() / 2);
  pic.SetDrawMode(R2_NOTXORPEN);
  pic.Line(0, 0, half, pic.ScaleHeight(), pic.ForeColor(), LineKind::BoxFilled);
  tq::SyncNow(run.backend, form);
  const QImage after = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(before.size(), after.size());

  const int edge = 2;  // the sunken border of a picture box
  const int barRight = edge + tq::Px(half, 15);
  int inverted = 0, textUnderBar = 0;
  for (int y = edge; y < before.height() - edge; ++y) {
    for (int x = edge; x < before.width() - edge; ++x) {
      const QRgb was = before.pixel(x, y), is = after.pixel(x, y);
      if (x <= barRight) {
        const QRgb expected = ~(qRgb(0, 0, 128) ^ was) | 0xFF000000u;
        ASSERT_EQ(is, expected) << x << "," << y;
        if (QColor(was).red() < 64) {  // a pixel of the dark blue text
          ++textUnderBar;
          inverted += QColor(is).red() > 191;
        }
      } else {
        ASSERT_EQ(is, was) << x << "," << y;
      }
    }
  }
  EXPECT_GT(textUnderBar, 0);
  EXPECT_EQ(inverted, textUnderBar);  // dark blue text became light on the bar
  EXPECT_TRUE(after.save(QString::fromStdString(ArtifactPath("notxor-bar.png"))));
}

// Everything a surface was given to draw since its last Cls, forgotten or not.
struct FullRecord {
  std::vector<DrawOp> ops;
  std::uint64_t generation = 0;

  // Called after every few ops, before the surface can have forgotten any of them.
  void TakeIn(const Surface& s) {
    if (s.DrawingGeneration() != generation) {
      ops.clear();
      generation = s.DrawingGeneration();
    }
    ASSERT_GE(ops.size(), s.ForgottenOps());
    for (std::size_t i = ops.size() - s.ForgottenOps(); i < s.Drawing().size(); ++i) ops.push_back(s.Drawing()[i]);
  }
};

// The picture a list of ops paints on a fresh canvas.
QImage PaintedAfresh(const std::vector<DrawOp>& ops, QSize size, QColor back) {
  tq::Canvas canvas;
  tq::FontFaces fonts;
  return canvas.Render({ops, 1, 0}, size, back, nullptr, {15, 15}, fonts, QGuiApplication::palette()).copy();
}

// What the window shows of a surface's drawing: the inside of a picture box's border, or a bare window's client
// area.
QImage Shown(QtRun& run, Form& form, QWidget& view, int edge) {
  tq::SyncNow(run.backend, form);
  const QImage all = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  return all.copy(edge, edge, all.width() - 2 * edge, all.height() - 2 * edge);
}

// The copy window's step on a form's own surface.
void DrawPercentOnForm(Form& form, double fraction) {
  const std::string text = std::to_string(static_cast<int>(100 * fraction)) + "%";
  const double w = std::round(form.TextWidth(text)), h = std::round(form.TextHeight(text));
  const double x = std::round(form.ScaleWidth() / 2 - w / 2), y = std::round(form.ScaleHeight() / 2 - h / 2);
  form.SetDrawMode(R2_COPYPEN);
  form.Line(x, y, x + w, y + h, kColorWhite, LineKind::BoxFilled);
  form.SetCurrentX(x);
  form.SetCurrentY(y);
  form.Print(text);
  form.SetDrawMode(R2_NOTXORPEN);
  form.Line(0, 0, form.ScaleWidth() * fraction, form.ScaleHeight(), RGB(0, 0, 128), LineKind::BoxFilled);
  form.Refresh();
}

class frmBare : public Form {
 public:
  explicit frmBare(Toolkit& app) : Form(app, FormDesign("frmBare", 4500, 900).Dialog().Caption("Bare")) {}
};

// Where a drawing goes (a picture box or the form's own surface) and whether the window is shown while it is made.
struct SurfaceCase {
  const char* name;
  bool onForm;
  bool shown;
};

// A progress bar drawn long past the record's limit, with a Cls on the way. The backend paints every op before the
// surface forgets it, so the window shows what the whole record paints afresh, stripes of inverted bars and all,
// whether it painted as it went or stayed hidden until the end.
TEST(QtRendering, ALongDrawingShowsWhatItsWholeRecordPaints) {
  const SurfaceCase cases[] = {
      {"picture box, shown", false, true},
      {"picture box, hidden until the end", false, false},
      {"form, shown", true, true},
      {"form, hidden until the end", true, false},
  };
  for (const SurfaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    QtRun run;
    frmProgress progress(run.app);
    frmBare bare(run.app);
    Form& form = c.onForm ? static_cast<Form&>(bare) : progress;
    Surface& surface = c.onForm ? static_cast<Surface&>(bare) : progress.picStatus;
    if (c.shown) form.Show();
    FullRecord full;
    constexpr int kSteps = 2000;
    for (int i = 0; i < kSteps; ++i) {
      if (i == 700) surface.Cls();
      const double fraction = static_cast<double>(i) / kSteps;
      if (c.onForm) {
        DrawPercentOnForm(bare, fraction);
      } else {
        DrawPercentOver(progress.picStatus, fraction);
      }
      ASSERT_NO_FATAL_FAILURE(full.TakeIn(surface));
    }
    ASSERT_GT(surface.ForgottenOps(), 0u);
    ASSERT_LE(surface.Drawing().size(), Surface::kDrawingLimit);
    if (!c.shown) form.Show();

    QWidget& view = c.onForm ? *tq::WindowOf(run.backend, form) : Widget(run, progress.picStatus);
    const int edge = c.onForm ? 0 : 2;
    const QColor back = c.onForm ? tq::ToQColor(bare.BackColor(), QGuiApplication::palette()) : QColor(Qt::white);
    const QImage shown = Shown(run, form, view, edge);
    const QImage whole = PaintedAfresh(full.ops, shown.size(), back);
    EXPECT_TRUE(shown == whole);
    // What the surface still records paints something else: the stripes depend on every bar.
    EXPECT_FALSE(shown == PaintedAfresh(surface.Drawing(), shown.size(), back));
    EXPECT_TRUE(shown.save(
        QString::fromStdString(ArtifactPath(std::string("long-drawing-") + (c.onForm ? "form" : "box") + ".png"))));
    form.Unload();
  }
}

// A Cls starts a new generation: the next paint starts from the backdrop, whether the new drawing has fewer ops
// than the window painted before or more.
TEST(QtRendering, AfterAClsTheDrawingIsPaintedAfresh) {
  struct Case {
    const char* name;
    std::vector<double> before, after;
  };
  const Case cases[] = {
      {"fewer ops", {0.3, 0.6, 0.9}, {0.5}},
      {"more ops", {0.5}, {0.2, 0.7, 0.8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtRun run;
    frmProgress form(run.app);
    form.Show();
    tq::SyncNow(run.backend, form);
    PictureBox& pic = form.picStatus;
    QWidget& view = Widget(run, pic);
    for (double f : c.before) DrawPercentOver(pic, f);
    const QImage before = Shown(run, form, view, 2);
    pic.Cls();
    for (double f : c.after) DrawPercentOver(pic, f);
    const QImage after = Shown(run, form, view, 2);
    EXPECT_TRUE(after == PaintedAfresh(pic.Drawing(), after.size(), Qt::white));
    EXPECT_FALSE(after == before);
    form.Unload();
  }
}

// Once the surface has forgotten ops, the window's picture is their only copy: a wider box lays the new backdrop
// under the kept picture rather than lose the drawing. A drawing still recorded whole is painted afresh over the
// new backdrop. A new back colour erases the drawing, forgotten ops or not: the box shows the colour alone, and
// what is drawn next is painted on it afresh.
TEST(QtRendering, AWiderBoxKeepsADrawingWhoseOpsAreForgottenAndANewBackColourErasesIt) {
  const QColor red(255, 0, 0);
  struct Case {
    const char* name;
    int steps;
    bool widen;  // else a new back colour
  };
  const Case cases[] = {
      {"forgotten ops, new back colour", 1000, false},
      {"forgotten ops, wider box", 1000, true},
      {"whole record, new back colour", 5, false},
      {"whole record, wider box", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtRun run;
    frmProgress form(run.app);
    form.Show();
    PictureBox& pic = form.picStatus;
    FullRecord full;
    for (int i = 0; i < c.steps; ++i) {
      DrawPercentOver(pic, static_cast<double>(i) / c.steps);
      ASSERT_NO_FATAL_FAILURE(full.TakeIn(pic));
    }
    const bool forgotten = pic.ForgottenOps() > 0;
    ASSERT_EQ(forgotten, c.steps > 100);
    QWidget& view = Widget(run, pic);
    const QImage before = Shown(run, form, view, 2);

    if (c.widen) {
      pic.SetWidth(pic.Width() + 600);  // 40 pixels
    } else {
      pic.SetBackColor(RGB(255, 0, 0));
    }
    const QImage after = Shown(run, form, view, 2);
    ASSERT_EQ(after.size(), before.size() + QSize(c.widen ? 40 : 0, 0));
    if (!c.widen) {
      ASSERT_TRUE(pic.Drawing().empty());
      for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) ASSERT_EQ(QColor(after.pixel(x, y)), red) << x << "," << y;
      }
      DrawPercentOver(pic, 0.5);
      const QImage next = Shown(run, form, view, 2);
      EXPECT_TRUE(next == PaintedAfresh(pic.Drawing(), next.size(), red));
    } else if (forgotten) {
      EXPECT_TRUE(after.copy(QRect(QPoint(0, 0), before.size())) == before);
      for (int y = 0; y < after.height(); ++y) {
        for (int x = before.width(); x < after.width(); ++x) {
          ASSERT_EQ(QColor(after.pixel(x, y)), QColor(Qt::white)) << x << "," << y;
        }
      }
    } else {
      EXPECT_TRUE(after == PaintedAfresh(full.ops, after.size(), Qt::white));
    }
    form.Unload();
  }
}

// Where each run of one colour starts along a row of pixels.
std::vector<int> RunStarts(const QImage& image, int y) {
  std::vector<int> starts{0};
  for (int x = 1; x < image.width(); ++x) {
    if (image.pixel(x, y) != image.pixel(x - 1, y)) starts.push_back(x);
  }
  return starts;
}

// Progress updates as the copy window makes them after every file: the back colour set, then the text and the
// not-xor bar. The window shows one clean bar, exactly what the last update paints on a fresh box, whether it
// painted every update or stayed hidden until the end, in a picture box or on a form's own surface; without the
// erase each bar would invert the ones before it into stripes.
TEST(QtRendering, ProgressUpdatesShowOneCleanBarNotStripes) {
  const SurfaceCase cases[] = {
      {"picture box, shown", false, true},
      {"picture box, hidden until the end", false, false},
      {"form, shown", true, true},
  };
  constexpr int kUpdates = 60;
  constexpr double kLast = 0.5;  // the bar ends inside the text
  // One update; the last one is drawn again, alone, on a fresh window to compare.
  const auto update = [](frmProgress& progress, frmBare& bare, bool onForm, double fraction) {
    if (onForm) {
      bare.SetBackColor(kColorWhite);
      DrawPercentOnForm(bare, fraction);
    } else {
      DrawPercent(progress.picStatus, fraction);
    }
  };
  for (const SurfaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    QtRun run;
    frmProgress progress(run.app), freshProgress(run.app);
    frmBare bare(run.app), freshBare(run.app);
    Form& form = c.onForm ? static_cast<Form&>(bare) : progress;
    Form& freshForm = c.onForm ? static_cast<Form&>(freshBare) : freshProgress;
    Surface& surface = c.onForm ? static_cast<Surface&>(bare) : progress.picStatus;
    if (c.shown) form.Show();
    for (int i = 1; i <= kUpdates; ++i) update(progress, bare, c.onForm, kLast * i / kUpdates);
    ASSERT_EQ(surface.Drawing().size(), 3u);
    if (!c.shown) form.Show();
    tq::SyncNow(run.backend, form);  // the window's widgets
    freshForm.Show();
    update(freshProgress, freshBare, c.onForm, kLast);

    const auto view = [&](Form& f, frmProgress& p) -> QWidget& {
      return c.onForm ? *tq::WindowOf(run.backend, f) : Widget(run, p.picStatus);
    };
    const int edge = c.onForm ? 0 : 2;
    const QImage shown = Shown(run, form, view(form, progress), edge);
    const QImage alone = Shown(run, freshForm, view(freshForm, freshProgress), edge);
    EXPECT_TRUE(shown == alone);
    EXPECT_TRUE(shown == PaintedAfresh(surface.Drawing(), shown.size(), Qt::white));
    // Above the text the top row is the bar and then the paper: two runs, the first in the bar's colour.
    const int barEnd = tq::Px(surface.Drawing().back().x2, 15);
    EXPECT_EQ(RunStarts(shown, 0), (std::vector<int>{0, barEnd + 1}));
    EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(0, 0, 128));
    EXPECT_EQ(QColor(shown.pixel(shown.width() - 1, 0)), QColor(Qt::white));
    const std::string file =
        std::string("progress-updates-") + (c.onForm ? "form" : "box") + (c.shown ? "" : "-hidden");
    EXPECT_TRUE(shown.save(QString::fromStdString(ArtifactPath(file + ".png"))));
    freshForm.Unload();
    form.Unload();
  }
}

// Keys go where the window system sends them: Enter to the focused or default button, Escape to the cancel button,
// Space to the focused button, Tab along the tab order.
TEST(QtKeyboard, EnterEscapeSpaceAndTabReachTheButtonsAsTheUserMeantThem) {
  struct Case {
    const char* name;
    std::function<Control*(frmDialog&)> focus;  // nullptr: the first tab stop
    Qt::Key key;
    int result;
  };
  const Case cases[] = {
      {"Enter in the text box presses the default button", nullptr, Qt::Key_Return, 1},
      {"keypad Enter likewise", nullptr, Qt::Key_Enter, 1},
      {"Enter on a focused button presses that button", [](frmDialog& f) { return &f.cmdCancel; }, Qt::Key_Return, 2},
      {"Escape presses the cancel button", [](frmDialog& f) { return &f.cmdOK; }, Qt::Key_Escape, 2},
      {"Space presses the focused button", [](frmDialog& f) { return &f.cmdOK; }, Qt::Key_Space, 1},
      {"Space in the text box types", nullptr, Qt::Key_Space, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtRun run;
    frmDialog form(run.app);
    form.Show();
    if (c.focus) c.focus(form)->SetFocus();
    tq::SyncNow(run.backend, form);
    QWidget* focused = tq::WindowOf(run.backend, form)->focusWidget();
    ASSERT_EQ(focused, &Widget(run, *form.ActiveControl()));
    QTest::keyClick(focused, c.key);
    EXPECT_EQ(form.result, c.result);
    EXPECT_EQ(form.Loaded(), c.result == 0);
  }

  QtRun run;
  frmDialog form(run.app);
  form.Show();
  tq::SyncNow(run.backend, form);
  QWidget* window = tq::WindowOf(run.backend, form);
  EXPECT_EQ(form.ActiveControl(), &form.txtName);
  for (Control* next :
       std::vector<Control*>{&form.cboKind, &form.cmdChDir, &form.cmdOK, &form.cmdCancel, &form.txtName}) {
    QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(form.ActiveControl(), next) << next->Name();
    tq::SyncNow(run.backend, form);
    EXPECT_EQ(window->focusWidget(), &Widget(run, *next)) << next->Name();
  }
  QTest::keyClick(window->focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(form.ActiveControl(), &form.cmdCancel);
  form.Unload();
}

TEST(QtInput, TypingPickingAndDirectoriesReachTheControls) {
  QtRun run;
  frmDialog form(run.app);
  form.Show();
  tq::SyncNow(run.backend, form);
  auto& edit = static_cast<QLineEdit&>(Widget(run, form.txtName));
  QTest::keyClicks(&edit, "abcdefghij");
  EXPECT_EQ(form.txtName.Text(), "abcdefgh");  // the box holds at most 8
  EXPECT_THAT(form.log, Contains("Change abc"));
  EXPECT_EQ(form.txtName.SelStart(), 8);
  QTest::keyClick(&edit, Qt::Key_Home);
  QTest::keyClick(&edit, Qt::Key_Delete);
  EXPECT_EQ(form.txtName.Text(), "bcdefgh");
  EXPECT_EQ(form.txtName.SelStart(), 0);
  // The program's selection shows in the widget.
  form.txtName.SetSelStart(2);
  form.txtName.SetSelLength(3);
  tq::SyncNow(run.backend, form);
  EXPECT_EQ(edit.selectedText(), QStringLiteral("def"));

  form.cboKind.SetFocus();
  tq::SyncNow(run.backend, form);
  QTest::keyClick(&Widget(run, form.cboKind), Qt::Key_Down);
  EXPECT_EQ(form.cboKind.ListIndex(), 1);
  EXPECT_THAT(form.log, Contains("Click cboKind Compact"));
  form.Unload();

  frmLists lists(run.app);
  lists.Show();
  tq::SyncNow(run.backend, lists);
  lists.drvDrives.SetFocus();
  tq::SyncNow(run.backend, lists);
  QTest::keyClick(&Widget(run, lists.drvDrives), Qt::Key_Up);
  EXPECT_EQ(lists.drvDrives.Drive(), "a:");
  EXPECT_THAT(lists.log, Contains("drive a:"));

  auto& dirs = static_cast<QListWidget&>(Widget(run, lists.dirDirs));
  ASSERT_EQ(dirs.count(), 4);
  run.app.DoEvents();  // the list lays its rows out
  const QRect row = dirs.visualItemRect(dirs.item(2));
  // A double click as the window system delivers it: a click, then the double click and its release.
  QTest::mouseClick(dirs.viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(lists.dirDirs.ListIndex(), 0);  // one click selects the sub directory
  QTest::mouseDClick(dirs.viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseRelease(dirs.viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(lists.dirDirs.Path(), "C:\\Program Files\\Common Files");
  EXPECT_THAT(lists.log, Contains("dir C:\\Program Files\\Common Files"));
  tq::SyncNow(run.backend, lists);
  EXPECT_EQ(dirs.count(), 3);  // C:\, Program Files, Common Files (no sub directories)
  lists.Unload();
}

// Mouse input on a pixel-scale picture box arrives in its pixels; a release outside it is no click.
TEST(QtInput, MouseOnAPictureBoxArrivesInItsScale) {
  struct Case {
    const char* name;
    QPoint press, release;
    bool click;
  };
  const Case cases[] = {
      {"press and release inside", {10, 5}, {12, 6}, true},
      {"released outside", {10, 5}, {500, 6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtRun run;
    frmProgress form(run.app);
    form.picStatus.SetScaleMode(kScalePixels);
    std::vector<std::string> log;
    form.picStatus.OnMouseDown = [&](int b, int, double x, double y) {
      log.push_back("down " + std::to_string(b) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    };
    form.picStatus.OnMouseUp = [&](int, int, double x, double) { log.push_back("up " + std::to_string(int(x))); };
    form.picStatus.OnClick = [&] { log.push_back("click"); };
    form.Show();
    tq::SyncNow(run.backend, form);
    QWidget& box = Widget(run, form.picStatus);
    const QPoint edge(2, 2);
    QTest::mousePress(&box, Qt::LeftButton, {}, c.press + edge);
    QTest::mouseRelease(&box, Qt::LeftButton, {}, c.release + edge);
    std::vector<std::string> expected{"down 1 10,5", "up " + std::to_string(c.release.x())};
    if (c.click) expected.push_back("click");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(form.ActiveControl(), &form.picStatus);
    form.Unload();
  }
}

// The close box asks the form (QueryUnload with the control-menu reason); a cancelled close keeps the window; the
// program's own unload passes with its reason.
TEST(QtCloseBox, ReachesQueryUnloadAndACancelledCloseKeepsTheWindow) {
  struct Case {
    const char* name;
    bool refuse;
    bool byCode;
    bool staysLoaded;
    const char* reason;
  };
  const Case cases[] = {
      {"the close box unloads", false, false, false, "QueryUnload 0"},
      {"a refused close keeps the window", true, false, true, "QueryUnload 0"},
      {"an unload from code passes", true, true, false, "QueryUnload 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtRun run;
    frmDialog form(run.app);
    form.refuseClose = c.refuse;
    form.Show();
    tq::SyncNow(run.backend, form);
    QWidget* window = tq::WindowOf(run.backend, form);
    ASSERT_TRUE(window->isVisible());
    if (c.byCode) {
      form.Unload();
    } else {
      window->close();
    }
    EXPECT_THAT(form.log, Contains(c.reason));
    EXPECT_EQ(form.Loaded(), c.staysLoaded);
    if (c.staysLoaded) {
      EXPECT_TRUE(window->isVisible());
      EXPECT_EQ(tq::WindowOf(run.backend, form), window);
    } else {
      EXPECT_EQ(tq::WindowOf(run.backend, form), nullptr);
    }
  }

  // During a modal show: the close box ends the dialog's loop.
  QtRun run;
  frmDialog form(run.app);
  QTimer::singleShot(0, [&] { tq::WindowOf(run.backend, form)->close(); });
  QTimer::singleShot(0, [&] {
    if (form.Loaded()) form.Unload();
  });  // only if the close did nothing
  form.Show(kModal);
  EXPECT_THAT(form.log, Contains("QueryUnload 0"));
  EXPECT_EQ(form.log.front(), "QueryUnload 0");
}

QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

QMessageBox::StandardButton StandardFor(int answer) {
  switch (answer) {
    case IDCANCEL:
      return QMessageBox::Cancel;
    case IDABORT:
      return QMessageBox::Abort;
    case IDRETRY:
      return QMessageBox::Retry;
    case IDIGNORE:
      return QMessageBox::Ignore;
    case IDYES:
      return QMessageBox::Yes;
    case IDNO:
      return QMessageBox::No;
    default:
      return QMessageBox::Ok;
  }
}

// Shows a box and does `act` to it once it is up; answers what MsgBox returned.
int WithBox(QtRun& run, int style, std::function<void(QMessageBox&)> act) {
  QTimer::singleShot(0, [&] {
    QMessageBox* box = OpenBox();
    if (!box) return;
    act(*box);
    if (box->isVisible()) box->done(0);  // nothing answered: leave without an answer rather than hang
  });
  return run.app.MsgBox("Install the sample?", style, "Sample Setup");
}

TEST(QtMessageBox, EachButtonOfEachSetAnswersItsNumber) {
  const int styles[] = {MB_OK, MB_OKCANCEL, MB_ABORTRETRYIGNORE, MB_YESNOCANCEL, MB_YESNO, MB_RETRYCANCEL};
  QtRun run;
  for (int style : styles) {
    for (int answer : MessageBoxButtons(style)) {
      SCOPED_TRACE(DescribeStyle(style) + " -> " + std::string(AnswerName(answer)));
      int buttons = 0;
      const int got = WithBox(run, style, [&](QMessageBox& box) {
        buttons = static_cast<int>(box.buttons().size());
        if (QAbstractButton* b = box.button(StandardFor(answer))) b->click();
      });
      EXPECT_EQ(got, answer);
      EXPECT_EQ(buttons, static_cast<int>(MessageBoxButtons(style).size()));
    }
  }
}

TEST(QtMessageBox, IconsDefaultButtonsEscapeAndThePointer) {
  struct Case {
    const char* name;
    int style;
    Qt::Key key;
    int answer;
    QMessageBox::Icon icon;
  };
  const Case cases[] = {
      {"Enter takes the first button", MB_YESNO | MB_ICONQUESTION, Qt::Key_Return, IDYES, QMessageBox::Question},
      {"second button default", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, Qt::Key_Return, IDNO,
       QMessageBox::Question},
      {"third button default", MB_ABORTRETRYIGNORE | MB_ICONSTOP | MB_DEFBUTTON3, Qt::Key_Return, IDIGNORE,
       QMessageBox::Critical},
      {"Escape answers Cancel", MB_OKCANCEL | MB_ICONEXCLAMATION, Qt::Key_Escape, IDCANCEL, QMessageBox::Warning},
      {"Escape answers the only button", MB_OK | MB_ICONINFORMATION, Qt::Key_Escape, IDOK, QMessageBox::Information},
  };
  QtRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const int got = WithBox(run, c.style, [&](QMessageBox& box) {
      icon = box.icon();
      QTest::keyClick(&box, c.key);
    });
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(icon, c.icon);
  }

  // A box without Cancel ignores Escape and its close box: the user must choose.
  bool stayed = false;
  EXPECT_EQ(WithBox(run, MB_YESNO,
                    [&](QMessageBox& box) {
                      QTest::keyClick(&box, Qt::Key_Escape);
                      box.close();
                      stayed = box.isVisible();
                      box.button(QMessageBox::No)->click();
                    }),
            IDNO);
  EXPECT_TRUE(stayed);

  // The hourglass while busy, the arrow over a box, the hourglass again after it.
  run.app.TheScreen().SetMousePointer(kHourglass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Qt::CursorShape overBox = Qt::WaitCursor;
  WithBox(run, MB_OK, [&](QMessageBox& box) {
    overBox = QGuiApplication::overrideCursor()->shape();
    box.button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(overBox, Qt::ArrowCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  run.app.TheScreen().SetMousePointer(kDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// An exception thrown by a handler leaves through the modal Show (or DoEvents) that runs the loop, untouched, and
// the next dialog works as before.
TEST(QtExceptions, AHandlersExceptionPropagatesOutOfTheModalShow) {
  QtRun run;
  frmDialog form(run.app);
  bool thrown = false;
  form.cmdOK.OnClick = [&] {
    thrown = true;
    throw ExitRun{3};
  };
  QTimer::singleShot(0, [&] { QTest::mouseClick(&Widget(run, form.cmdOK), Qt::LeftButton); });
  QTimer::singleShot(0, [&] {
    if (!thrown) form.Unload();
  });  // only if the click did nothing
  try {
    form.Show(kModal);
    ADD_FAILURE() << "Show returned";
  } catch (const ExitRun& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_TRUE(run.app.ModalForms().empty());
  EXPECT_TRUE(form.Loaded());  // the handler never unloaded it
  form.Unload();

  // A nested dialog's exception passes through the outer dialog's loop as well.
  frmDialog outer(run.app), inner(run.app);
  outer.cmdOK.OnClick = [&] { inner.Show(kModal); };
  thrown = false;
  inner.cmdOK.OnClick = [&] {
    thrown = true;
    throw ExitRun{4};
  };
  struct ClickWhenShown : Observer {
    QtRun& run;
    Form& target;
    CommandButton& button;
    bool& thrown;
    ClickWhenShown(QtRun& r, Form& t, CommandButton& b, bool& done) : run(r), target(t), button(b), thrown(done) {}
    void FormShown(Form& f, bool modal) override {
      if (&f != &target || !modal) return;
      QTimer::singleShot(0, [this] { QTest::mouseClick(&Widget(run, button), Qt::LeftButton); });
      QTimer::singleShot(0, [this] {
        if (!thrown) target.Unload();
      });
    }
  } clicker(run, inner, inner.cmdOK, thrown);
  run.app.AddObserver(clicker);
  QTimer::singleShot(0, [&] { QTest::mouseClick(&Widget(run, outer.cmdOK), Qt::LeftButton); });
  QTimer::singleShot(0, [&] {
    if (!thrown) outer.Unload();
  });
  try {
    outer.Show(kModal);
    ADD_FAILURE() << "Show returned";
  } catch (const ExitRun& e) {
    EXPECT_EQ(e.code, 4);
  }
  run.app.RemoveObserver(clicker);
  EXPECT_TRUE(run.app.ModalForms().empty());
  outer.Unload();
  inner.Unload();

  // Input handled outside any modal loop leaves through the next DoEvents.
  frmDialog modeless(run.app);
  modeless.cmdOK.OnClick = [] { throw ExitRun{5}; };
  modeless.Show();
  tq::SyncNow(run.backend, modeless);
  QTest::mouseClick(&Widget(run, modeless.cmdOK), Qt::LeftButton);
  try {
    run.app.DoEvents();
    ADD_FAILURE() << "DoEvents returned";
  } catch (const ExitRun& e) {
    EXPECT_EQ(e.code, 5);
  }
  run.app.DoEvents();  // nothing left over
  modeless.Unload();

  // And the dialog after them all works.
  frmDialog next(run.app);
  QTimer::singleShot(0, [&] { QTest::mouseClick(&Widget(run, next.cmdCancel), Qt::LeftButton); });
  QTimer::singleShot(0, [&] {
    if (next.Loaded()) next.Unload();
  });
  next.Show(kModal);
  EXPECT_EQ(next.result, 2);
}

}  // namespace
}  // namespace toolkitqt_test
