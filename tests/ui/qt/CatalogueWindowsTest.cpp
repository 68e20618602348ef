// The catalogue's two windows in real (offscreen) windows: their title bars and fonts as designed, the conversion
// dialog answering its picture button, Exit, Change Directory and its close box, and the progress window's Cancel
// taken by Enter and Escape while the window stays; screenshots under artifacts/.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <string>

#include "QtUiRig.h"
#include "common/ProgressBar.h"
#include "dbconvert/DBForms.h"
#include "platform/toolkit/qt/QtPaint.h"
#include "ui/Forms.h"

namespace uiqt {
namespace {

constexpr const char* kOldDir = "c:\\melodora\\";

TEST(CatalogueWindows, TitleBarsAndFontsAsDesigned) {
  InstallerRig rig(InstallerRig::Windows());
  common::Setup& setup = rig.setup();
  setup.strDestinationDir = kOldDir;
  dbconvert::DBConvertForm& convert = setup.dbForms->frmDBConvert;
  dbconvert::DBProgressForm& progress = setup.dbForms->frmDBProgress;
  convert.Show();
  progress.lblConvert.SetCaption("Converting c:\\melodora\\melodora.mdo");
  dbconvert::ShowDBProgress(setup);
  QApplication::processEvents();

  struct Case {
    tk::Form* form;
    const char* title;
    bool minMax;      // the sizable border's minimize and maximize buttons
    bool boldWindow;  // the form's own font; its controls are regular either way
  };
  const Case cases[] = {
      {&convert, "Database Conversion", true, false},
      {&progress, "Convert existing database", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QWidget* window = tq::WindowOf(rig.backend(), *c.form);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), c.title);
    EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint), c.minMax);
    EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint), c.minMax);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(window->font().bold(), c.boldWindow);
    for (tk::Control* control : c.form->Controls()) {
      QWidget* w = tq::WidgetOf(rig.backend(), *control);
      if (!w) continue;
      SCOPED_TRACE(control->FullName());
      EXPECT_FALSE(w->font().bold());
      EXPECT_EQ(w->font().pointSizeF(), 8.25);
    }
  }
  // The picture button: the install picture, 64 x 60, 120 twips inside its container.
  QWidget* picture = tq::WidgetOf(rig.backend(), convert.picInstall);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->size(), QSize(64, 60));
  EXPECT_EQ(picture->pos(), QPoint(8, 8));
  EXPECT_EQ(qobject_cast<QLabel*>(tq::WidgetOf(rig.backend(), convert.lblDestDir))->text().toStdString(), kOldDir);
  // Cancel is the progress window's default button and has the focus.
  auto* cancel = qobject_cast<QPushButton*>(tq::WidgetOf(rig.backend(), progress.cmdExit));
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->isDefault());
  EXPECT_EQ(progress.ActiveControl(), &progress.cmdExit);

  // Finished: the bar full and the text showing the end, the part under the bar inverted.
  progress.lblConvert2.SetCaption("Composition Genres :");
  progress.Label2.SetCaption("of");
  progress.lblCurRecCount.SetCaption("16");
  progress.lblTotalRecCount.SetCaption("16");
  common::UpdateProgress(setup, progress.picStatus, 1, true);
  QApplication::processEvents();
  EXPECT_EQ(progress.picStatus.VisibleText(), "100%");
  const QImage bar = tq::WidgetOf(rig.backend(), progress.picStatus)->grab().toImage();
  EXPECT_EQ(bar.pixelColor(4, bar.height() / 2), QColor(0, 0, 128)) << "the bar does not reach the left end";
  EXPECT_EQ(bar.pixelColor(bar.width() - 5, bar.height() / 2), QColor(0, 0, 128))
      << "the bar does not reach the right end";
  EXPECT_TRUE(
      tq::Snapshot(rig.backend(), progress).save(QString::fromStdString(ArtifactPath("frmDBProgress-100.png"))));
}

// The conversion dialog shown modally, as the main sequence shows it, and left in each of its ways with the real
// widgets.
TEST(CatalogueWindows, TheConversionDialogConvertsOnlyByItsPictureButton) {
  struct Case {
    const char* name;
    std::function<void(InstallerRig& rig, Robot& robot, dbconvert::DBConvertForm& frm)> leave;
    bool converts;
  };
  const auto widget = [](InstallerRig& rig, const tk::Control& c) { return tq::WidgetOf(rig.backend(), c); };
  const Case cases[] = {
      {"the picture clicked",
       [&](InstallerRig& rig, Robot& robot, dbconvert::DBConvertForm& frm) {
         robot.OnForm(rig.app(), frm, "frmDBConvert", [&] { MouseClick(widget(rig, frm.picInstall)); });
       },
       true},
      {"Space on the picture, which has the focus",
       [&](InstallerRig& rig, Robot& robot, dbconvert::DBConvertForm& frm) {
         robot.OnForm(rig.app(), frm, "frmDBConvert", [&] {
           EXPECT_EQ(frm.ActiveControl(), &frm.picInstall);
           KeyClick(widget(rig, frm.picInstall), Qt::Key_Space);
         });
       },
       true},
      {"Exit",
       [&](InstallerRig& rig, Robot& robot, dbconvert::DBConvertForm& frm) {
         robot.OnForm(rig.app(), frm, "frmDBConvert", [&] { MouseClick(widget(rig, frm.cmdExit)); });
       },
       false},
      {"Change Directory cancelled, then Exit",
       [&](InstallerRig& rig, Robot& robot, dbconvert::DBConvertForm& frm) {
         ui::PathForm& path = rig.setup().forms->frmPath;
         robot.OnForm(rig.app(), frm, "frmDBConvert", [&] { MouseClick(widget(rig, frm.cmdChDir)); })
             .OnForm(rig.app(), path, "frmPath",
                     [&] {
                       qobject_cast<QLineEdit*>(widget(rig, path.txtPath))->setText("C:\\elsewhere");
                       MouseClick(widget(rig, path.cmdCancel));
                     })
             .OnForm(rig.app(), frm, "frmDBConvert again", [&] {
               EXPECT_EQ(frm.lblDestDir.Caption(), kOldDir);
               EXPECT_EQ(rig.setup().strDestinationDir, kOldDir);
               MouseClick(widget(rig, frm.cmdExit));
             });
       },
       false},
      {"the close box asks, No stays, then Exit",
       [&](InstallerRig& rig, Robot& robot, dbconvert::DBConvertForm& frm) {
         robot.OnForm(rig.app(), frm, "frmDBConvert", [&] { tq::WindowOf(rig.backend(), frm)->close(); })
             .OnBox("Are you sure you want to Exit?", [](QMessageBox& box) { ClickBoxButton(box, QMessageBox::No); })
             .OnForm(rig.app(), frm, "frmDBConvert again", [&] {
               EXPECT_TRUE(tq::WindowOf(rig.backend(), frm)->isVisible());
               MouseClick(widget(rig, frm.cmdExit));
             });
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerRig rig(InstallerRig::Windows());
    common::Setup& setup = rig.setup();
    setup.strSetupCaption = "Melodora32 Setup";
    setup.strDestinationDir = kOldDir;
    dbconvert::DBConvertForm& frm = setup.dbForms->frmDBConvert;
    Robot robot;
    c.leave(rig, robot, frm);
    frm.Show(tk::kModal);
    EXPECT_TRUE(robot.Done());
    EXPECT_FALSE(frm.Loaded());
    EXPECT_EQ(setup.fConvertRequested, c.converts);
  }
}

// While the conversion runs the progress window is modeless; keys reach it when the conversion yields.
TEST(CatalogueWindows, EnterAndEscapePressCancelAndTheProgressWindowStays) {
  for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Escape");
    InstallerRig rig(InstallerRig::Windows());
    common::Setup& setup = rig.setup();
    dbconvert::DBProgressForm& frm = setup.dbForms->frmDBProgress;
    frm.Load();
    dbconvert::ShowDBProgress(setup);
    setup.toolkit.DoEvents();
    ASSERT_FALSE(setup.conversion.fCancelConversion);
    KeyClick(tq::WidgetOf(rig.backend(), *frm.ActiveControl()), key);
    setup.toolkit.DoEvents();
    EXPECT_TRUE(setup.conversion.fCancelConversion);
    EXPECT_TRUE(frm.Loaded());
    EXPECT_TRUE(tq::WindowOf(rig.backend(), frm)->isVisible());
  }
}

}  // namespace
}  // namespace uiqt
