// The installer's own windows in real (offscreen) windows: every form at its designed size with nothing cut off
// or overlapping, screenshots kept under artifacts/, the install button's looks by mouse and keyboard, Enter,
// Escape and the close box of the welcome dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <string>
#include <vector>

#include "QtUiRig.h"
#include "common/Messages.h"
#include "common/ProgressBar.h"
#include "dbconvert/DBForms.h"
#include "install/CopyWindow.h"
#include "install/InstallForms.h"
#include "platform/toolkit/qt/QtPaint.h"
#include "ui/Forms.h"

namespace uiqt {
namespace {

// Must run before a form is shown, since the caption is built from the name and the forms take
// their texts from the context.
void UseName(common::Setup& setup, const std::string& name) {
  setup.strAppName = name;
  setup.strSetupCaption = common::LoadMessageText(505, name);
}

// Shapes and lines are left out of the overlap check because they are drawn around other controls.
bool CarriesText(tk::ControlKind k) { return k != tk::ControlKind::Shape && k != tk::ControlKind::Line; }

// Maps the widget's corner into the window, so that controls nested in a container can be compared
// with the window's own rectangle.
QRect InWindow(QWidget* widget, QWidget* window) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); }

// Every shown control lies inside the client area; no two shown controls with texts or pictures overlap (shapes
// and lines frame others by design, as may a pair of controls named in overlapping, "first second"); every label's
// text fits its label.
void ExpectTidy(tq::QtBackend& backend, tk::Form& form, const std::string& overlapping = {}) {
  QWidget* window = tq::WindowOf(backend, form);
  ASSERT_NE(window, nullptr);
  std::vector<std::pair<tk::Control*, QWidget*>> shown;
  for (tk::Control* c : form.Controls()) {
    QWidget* w = tq::WidgetOf(backend, *c);
    // Skips controls that have no widget or are hidden. Visibility is asked relative to the
    // window, so the answer does not depend on whether the window itself is shown.
    if (!w || !w->isVisibleTo(window)) continue;
    SCOPED_TRACE(c->FullName());
    const QRect r = InWindow(w, window);
    EXPECT_TRUE(window->rect().contains(r)) << "at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                                            << " in " << window->width() << "x" << window->height();
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      // Measures without word wrap, but line breaks in the text do start new lines, so a label of
      // several lines is measured at its full height.
      const QSize text = QFontMetrics(label->font()).size(0, label->text());
      EXPECT_LE(text.width(), label->width()) << label->text().toStdString();
      EXPECT_LE(text.height(), label->height()) << label->text().toStdString();
    }
    // Collected here and compared below, once the whole list is known.
    if (CarriesText(c->Kind())) shown.emplace_back(c, w);
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Starting at i + 1 takes each pair once and never compares a control with itself.
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      // Only controls with the same parent are compared, since a child naturally lies on top of
      // its container.
      if (shown[i].second->parentWidget() != shown[j].second->parentWidget()) continue;
      // The names must be given in the order in which the form lists its controls; the reverse
      // order would not match. The empty default matches no pair, because the joined names contain
      // at least the blank.
      if (shown[i].first->FullName() + " " + shown[j].first->FullName() == overlapping) continue;
      EXPECT_FALSE(InWindow(shown[i].second, window).intersects(InWindow(shown[j].second, window)))
          << shown[i].first->FullName() << " overlaps " << shown[j].first->FullName();
    }
  }
}

// Each case brings one form up with typical contents, saves its picture and then checks its size
// and layout. The picture is saved before the size checks, so it is there to look at when one of
// them fails.
TEST(InstallerWindows, EveryFormAtItsDesignedSizeTidyAndPhotographed) {
  struct Case {
    const char* file;
    // Fills and shows the form without waiting for it to close, and returns it for measuring.
    std::function<tk::Form&(common::Setup&)> show;
    double clientWidth, clientHeight;  // twips; 0: set by the form itself, -1: the whole screen
    std::string overlapping = {};      // two controls that overlap as designed
  };
  const Case cases[] = {
      {"frmConductor.png",
       [](common::Setup& s) -> tk::Form& {
         s.forms->frmConductor.ShowBackground();
         return s.forms->frmConductor;
       },
       -1, -1},
      {"frmMessage.png",
       [](common::Setup& s) -> tk::Form& {
         s.forms->frmConductor.ShowStatusMessage(common::LoadMessageText(501));
         return s.forms->frmMessage;
       },
       5340, 900},
      {"frmWelcome.png",
       [](common::Setup& s) -> tk::Form& {
         s.forms->frmWelcome.Show();
         return s.forms->frmWelcome;
       },
       6435, 3255},
      {"frmBegin.png",
       [](common::Setup& s) -> tk::Form& {
         s.forms->frmBegin.Show();
         return s.forms->frmBegin;
       },
       7545, 3540},
      {"frmPath.png",
       [](common::Setup& s) -> tk::Form& {
         s.forms->frmPath.Show();
         return s.forms->frmPath;
       },
       5955, 4710},
      {"frmCopy.png",
       [](common::Setup& s) -> tk::Form& {
         install::ShowCopyWindow(s);
         install::CopyForm& frm = s.installForms->frmCopy;
         frm.lblDestFile.SetCaption("C:\\Program Files\\Melodora32\\MELODORA.EXE");
         install::UpdateProgress(s, frm.picStatus, 0.5f);  // the bar ends inside the text
         return frm;
       },
       5910, 1830},
      {"frmDskSpace.png",
       [](common::Setup& s) -> tk::Form& {
         // The letters name the drives to list, and each of them has its entry in the table, keyed
         // by the same letter.
         s.diskSpace.strDriveLetters = "CD";
         s.diskSpace.DriveSpaceTable['C'] = {12'000'000, 35'000'000, 4096};
         s.diskSpace.DriveSpaceTable['D'] = {900'000'000, 2'048, 2048};
         s.installForms->frmDskSpace.Show();
         return s.installForms->frmDskSpace;
       },
       5460, 0},
      {"frmDBConvert.png",
       [](common::Setup& s) -> tk::Form& {
         // Replaces the directory set for all cases, and does so before Show so that the dialog
         // opens with it.
         s.strDestinationDir = "c:\\melodora\\";
         s.dbForms->frmDBConvert.Show();
         return s.dbForms->frmDBConvert;
       },
       7560, 3540},
      {"frmDBProgress.png",
       [](common::Setup& s) -> tk::Form& {
         dbconvert::DBProgressForm& frm = s.dbForms->frmDBProgress;
         frm.lblConvert.SetCaption("Converting c:\\melodora\\melodora.mdo");
         dbconvert::ShowDBProgress(s);
         frm.lblConvert2.SetCaption("Recording Artists - Selections :");
         frm.Label2.SetCaption("of");
         frm.lblCurRecCount.SetCaption("12345");
         frm.lblTotalRecCount.SetCaption("123456");
         // 9 of 19 is about 47 %, so the bar ends partway along.
         common::UpdateProgress(s, frm.picStatus, 9.0f / 19);
         return frm;
       },
       5910, 1830,
       // "of" ends a pixel into the total's place; its text stops well before.
       "Label2 lblTotalRecCount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new rig for each case, so that no window or setting of an earlier form is left over.
    InstallerRig rig(InstallerRig::Windows());
    common::Setup& setup = rig.setup();
    UseName(setup, "Melodora32");
    setup.strDestinationDir = "C:\\Program Files\\Melodora32\\";
    tk::Form& form = c.show(setup);
    // Lets Qt handle the events that showing the form has queued, before the picture is taken.
    QApplication::processEvents();
    const QImage shot = tq::Snapshot(rig.backend(), form);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(ArtifactPath(c.file))));

    // The client area is the designed size, at 15 twips a pixel.
    const tk::Screen& screen = rig.app().TheScreen();
    // Multiplying by the unit turns the form's own scale into twips, so forms with different
    // scales can share one table.
    EXPECT_EQ(form.ScaleWidth() * form.UnitX(), c.clientWidth < 0 ? screen.Width() : c.clientWidth);
    // A height of 0 is not checked here, because that form works out its own; its picture is still
    // compared below.
    if (c.clientHeight != 0) {
      EXPECT_EQ(form.ScaleHeight() * form.UnitY(), c.clientHeight < 0 ? screen.Height() : c.clientHeight);
    }
    // For the welcome dialog 6435 x 3255 twips give a picture of 429 x 217 pixels.
    EXPECT_EQ(shot.size(), QSize(tq::Px(form.InnerWidthTwips(), 15), tq::Px(form.InnerHeightTwips(), 15)));
    ExpectTidy(rig.backend(), form, c.overlapping);
  }
}

// A pixel of the container the install button's frame is drawn on, in its own pixels.
std::string FramePixel(tq::QtBackend& backend, ui::BeginForm& frm, int x, int y) {
  // Brings the widgets up to date with the form first; otherwise the picture could still show the
  // look before the last input.
  tq::SyncNow(backend, frm);
  QWidget* container = tq::WidgetOf(backend, frm.picInstallContainer);
  return container->grab().toImage().pixelColor(x, y).name().toStdString();
}

// Walks the install button through one long series of inputs and reads three pixels of its frame
// after each. The series runs inside the modal dialog, and its last step is the click that closes
// it. A second, shorter run then checks a plain mouse click.
TEST(InstallerWindows, TheInstallButtonLooksRaisedPressedAndFocusedByMouseAndKeyboard) {
  const QPalette& palette = QGuiApplication::palette();
  // Turns a system colour into #rrggbb through the application's palette, so the expected values
  // follow the palette in use instead of being fixed here.
  const auto name = [&](tk::Color c) { return tq::ToQColor(c, palette).name().toStdString(); };
  const std::string dark = name(tk::k3DDKShadow), shadow = name(tk::kButtonShadow), light = name(tk::k3DHighlight),
                    face = name(tk::kButtonFace);
  // The picture (64 x 60) sits at (5, 5) of the container; the middle of its left edge is row 35.
  struct Look {
    const char* name;
    std::string x2, x3, x4;  // the container's pixels at (2..4, 35), as #rrggbb
    // 5 at rest and 6 when pressed: the picture moves one pixel to the right.
    int pictureLeft;         // container pixels
  };
  // Without the focus the light edge lies right beside the picture, at 4. With it, the edge moves
  // out to 3 and makes room for a dark border at 2. Pressed, the dark border is at 3 with the
  // shadow inside it at 4.
  const Look raised{"raised", face, face, light, 5};
  const Look raisedFocused{"raised with the focus", dark, light, face, 5};
  const Look pressedFocused{"pressed with the focus", face, dark, shadow, 6};
  struct Step {
    const char* what;
    std::function<void(QWidget* picture, QWidget* window)> input;
    Look look;
    // Set on the step that closes the dialog; its look is not checked, because no form is left to
    // read.
    bool clicked;
  };
  // The three helpers return functions that run after the helper has ended, so they must capture
  // their arguments by value.
  const auto mouse = [](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    return [=](QWidget* picture, QWidget*) { SendMouse(picture, type, at, held); };
  };
  // Sends a single press or release, so that a step can look at the button while the key is held
  // down.
  const auto key = [](QEvent::Type type, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    return [=](QWidget* picture, QWidget*) { SendKey(picture, type, k, m); };
  };
  const auto keyClick = [](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    return [=](QWidget* picture, QWidget*) { KeyClick(picture, k, m); };
  };
  // The order matters, since each step starts from the state the one before it left. The first
  // step expects the picture to have the focus when the dialog opens. Positions are in the
  // picture's own pixels, so with a width of 64 both -20 and 200 lie outside it, while 10 and 12
  // lie inside. Escape during a held Space drops the press, and the later release of Space then
  // does not click.
  const std::vector<Step> steps = {
      {"Tab takes the focus away", keyClick(Qt::Key_Tab), raised, false},
      {"Shift+Tab brings it back", keyClick(Qt::Key_Backtab, Qt::ShiftModifier), raisedFocused, false},
      {"mouse down on the picture", mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton), pressedFocused, false},
      {"dragged off it", mouse(QEvent::MouseMove, {-20, 10}, Qt::LeftButton), raisedFocused, false},
      {"dragged back on", mouse(QEvent::MouseMove, {12, 12}, Qt::LeftButton), pressedFocused, false},
      {"dragged off and released", mouse(QEvent::MouseMove, {200, 10}, Qt::LeftButton), raisedFocused, false},
      {"released off the picture", mouse(QEvent::MouseButtonRelease, {200, 10}, Qt::NoButton), raisedFocused, false},
      {"Space goes down", key(QEvent::KeyPress, Qt::Key_Space), pressedFocused, false},
      {"Escape while Space is held", key(QEvent::KeyPress, Qt::Key_Escape), raisedFocused, false},
      {"Escape comes up", key(QEvent::KeyRelease, Qt::Key_Escape), raisedFocused, false},
      {"Space comes up: no click", key(QEvent::KeyRelease, Qt::Key_Space), raisedFocused, false},
      {"Enter does nothing", key(QEvent::KeyPress, Qt::Key_Return), raisedFocused, false},
      {"Enter comes up", key(QEvent::KeyRelease, Qt::Key_Return), raisedFocused, false},
      {"Space goes down again", key(QEvent::KeyPress, Qt::Key_Space), pressedFocused, false},
      {"and comes up: the click", key(QEvent::KeyRelease, Qt::Key_Space), raisedFocused, true},
  };
  InstallerRig rig(InstallerRig::Windows());
  common::Setup& setup = rig.setup();
  UseName(setup, "Melodora32");
  setup.strDestinationDir = "C:\\Program Files\\Melodora32\\";
  ui::BeginForm& frm = setup.forms->frmBegin;
  // Becomes true only if the steps run out without the one that clicks, in which case the handler
  // did not return early.
  bool ranOut = false;
  Robot robot;
  // The handler is only queued here; it runs once Show below has brought the dialog up, and uses
  // the local variables by reference.
  robot.OnForm(rig.app(), frm, "frmBegin", [&] {
    QWidget* window = tq::WindowOf(rig.backend(), frm);
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      // Keys go to the widget the window system gives them to: the focused one.
      QWidget* picture = tq::WidgetOf(rig.backend(), frm.picInstall);
      ASSERT_NE(picture, nullptr);
      s.input(picture, window);
      if (s.clicked) {
        EXPECT_FALSE(frm.Loaded()) << "the click unloads the dialog";
        // Leaves the handler at once, since the checks below need a loaded form.
        return;
      }
      // Every step before the click must leave the dialog open. Here the assertion ends only the
      // handler, not the test.
      ASSERT_TRUE(frm.Loaded());
      EXPECT_EQ(FramePixel(rig.backend(), frm, 2, 35), s.look.x2) << s.look.name;
      EXPECT_EQ(FramePixel(rig.backend(), frm, 3, 35), s.look.x3) << s.look.name;
      EXPECT_EQ(FramePixel(rig.backend(), frm, 4, 35), s.look.x4) << s.look.name;
      EXPECT_EQ(picture->x(), s.look.pictureLeft) << s.look.name;
      // Found by its text, so the wording here must change together with that of the step, or the
      // picture is no longer saved.
      if (std::string(s.what) == "mouse down on the picture") {
        tq::Snapshot(rig.backend(), frm).save(QString::fromStdString(ArtifactPath("frmBegin-pressed.png")));
      }
    }
    ranOut = true;
  });
  // Returns when the last step has unloaded the form.
  frm.Show(tk::kModal);
  EXPECT_TRUE(robot.Done());
  EXPECT_FALSE(ranOut);
  EXPECT_FALSE(frm.Loaded());

  // A plain click with the mouse presses it too.
  Robot clicker;
  clicker.OnForm(rig.app(), frm, "frmBegin", [&] { MouseClick(tq::WidgetOf(rig.backend(), frm.picInstall)); });
  // The same form is shown a second time, after the click has unloaded it.
  frm.Show(tk::kModal);
  EXPECT_TRUE(clicker.Done());
  EXPECT_FALSE(frm.Loaded());
}

// What the welcome dialog does with Enter, Escape and its close box, given with real key events and the window
// system's close request; the questions are answered with the box's real buttons.
TEST(InstallerWindows, WelcomeAnswersEnterEscapeAndItsCloseBox) {
  struct Case {
    const char* name;
    // Gets both widgets, since keys go to the focused one and the close request to the window.
    std::function<void(QWidget* window, QWidget* focused)> leave;
    bool asks;  // "Are you sure you want to Exit?", answered No; the dialog stays and Enter then leaves it
  };
  const Case cases[] = {
      {"Enter presses OK", [](QWidget*, QWidget* focused) { KeyClick(focused, Qt::Key_Return); }, false},
      {"Escape presses Exit Setup", [](QWidget*, QWidget* focused) { KeyClick(focused, Qt::Key_Escape); }, true},
      {"the close box asks too", [](QWidget* window, QWidget*) { window->close(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerRig rig(InstallerRig::Windows());
    common::Setup& setup = rig.setup();
    UseName(setup, "Melodora32");
    ui::WelcomeForm& frm = setup.forms->frmWelcome;
    bool stayed = false;
    std::string asked;
    // A function and not a value, because the active control can be asked for only once the dialog
    // is up, and it is asked for again on the second visit.
    const auto focused = [&] { return tq::WidgetOf(rig.backend(), *frm.ActiveControl()); };
    Robot robot;
    robot.OnForm(rig.app(), frm, "frmWelcome", [&] { c.leave(tq::WindowOf(rig.backend(), frm), focused()); });
    // These steps are queued only for the ways that ask; in the other case they would be left over
    // and Done would fail.
    if (c.asks) {
      robot
          .OnBox("Exit",
                 [&](QMessageBox& box) {
                   // The text is kept and compared in full after the dialog has closed, as the box
                   // was picked out here by the word Exit alone.
                   asked = box.text().toStdString();
                   ClickBoxButton(box, QMessageBox::No);
                 })
          .OnForm(rig.app(), frm, "frmWelcome again", [&] {
            stayed = frm.Loaded() && tq::WindowOf(rig.backend(), frm)->isVisible();
            // After No, Enter presses OK and so ends the dialog without a further question.
            KeyClick(focused(), Qt::Key_Return);
          });
    }
    // Runs the dialog and with it the queued steps, so the checks below see the final state.
    setup.forms->frmConductor.ShowWelcomeDialog();
    EXPECT_TRUE(robot.Done());
    EXPECT_FALSE(frm.Loaded());
    if (c.asks) {
      EXPECT_EQ(asked, "Are you sure you want to Exit?");
      EXPECT_TRUE(stayed);
    }
  }
}

}  // namespace
}  // namespace uiqt
