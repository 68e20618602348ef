// The pictures of what a user sees, for the README: the background with each dialog over it, taken in offscreen
// windows, drawn with a plain title bar (the offscreen platform has no window manager to draw one) and halved.
// They go to artifacts/screens/, and to ML_SCREENSHOT_DIR as well when that is set (scripts/screenshots).
#include <gtest/gtest.h>

#include <QPainter>
#include <cstdlib>
#include <functional>
#include <string>

#include "QtUiRig.h"
#include "common/Messages.h"
#include "common/ProgressBar.h"
#include "common/WindowHelpers.h"
#include "dbconvert/DBForms.h"
#include "install/CopyWindow.h"
#include "install/InstallForms.h"
#include "ui/Forms.h"

namespace uiqt {
namespace {

// The height includes the one-pixel frame line above the bar: the blue fills 19 rows from y + 1,
// and the client picture starts at y + 20.
constexpr int kTitleBar = 20;  // pixels

// Draws frame, title bar and caption around the dialog's picture at the place the form itself
// reports, then halves the result. That place is used as an offset into the background's picture,
// so the two only line up while the background starts at the screen's origin.
QImage OverTheBackground(tq::QtBackend& backend, tk::Form& background, tk::Form& dialog) {
  QImage screen = tq::Snapshot(backend, background).convertToFormat(QImage::Format_RGB32);
  const QImage client = tq::Snapshot(backend, dialog);
  // Form positions are in twips, 15 to a pixel at 96 dpi: a Left of 3000 becomes x = 200.
  const int x = static_cast<int>(dialog.Left() / 15), y = static_cast<int>(dialog.Top() / 15);
  QPainter p(&screen);
  // One pixel of frame on each side: a client of 400 by 300 gets a frame of 402 by 322.
  const QRect frame(x, y, client.width() + 2, client.height() + kTitleBar + 2);
  p.fillRect(frame, QColor(192, 192, 192));
  p.setPen(Qt::black);
  // A one-pixel pen draws an outline one pixel larger than its rectangle, so the rectangle is
  // shrunk to keep the line inside the grey.
  p.drawRect(frame.adjusted(0, 0, -1, -1));
  p.fillRect(QRect(x + 1, y + 1, client.width(), kTitleBar - 1), QColor(0, 0, 128));
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(x + 6, y + 1, client.width() - 12, kTitleBar - 1), Qt::AlignVCenter | Qt::AlignLeft,
             QString::fromStdString(dialog.Properties().caption));
  p.drawImage(x + 1, y + kTitleBar, client);
  // Painting has to be finished before the image is read for scaling.
  p.end();
  return screen.scaled(screen.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

TEST(ReadmeScreens, TheBackgroundWithEachDialog) {
  struct Case {
    const char* file;
    std::function<tk::Form&(common::Setup&)> show;
  };
  const Case cases[] = {
      {"welcome.png", [](common::Setup& s) -> tk::Form& { return s.forms->frmWelcome; }},
      {"begin.png", [](common::Setup& s) -> tk::Form& { return s.forms->frmBegin; }},
      {"path.png", [](common::Setup& s) -> tk::Form& { return s.forms->frmPath; }},
      {"copy.png",
       [](common::Setup& s) -> tk::Form& {
         install::CopyForm& frm = s.installForms->frmCopy;
         frm.Load();
         frm.lblDestFile.SetCaption("C:\\Program Files\\Melodora32\\Melodora32.exe");
         install::UpdateProgress(s, frm.picStatus, 0.5f);
         return frm;
       }},
      {"convert.png",
       [](common::Setup& s) -> tk::Form& {
         s.strDestinationDir = "c:\\melodora\\";
         return s.dbForms->frmDBConvert;
       }},
      {"convert-progress.png",
       [](common::Setup& s) -> tk::Form& {
         dbconvert::DBProgressForm& frm = s.dbForms->frmDBProgress;
         frm.Load();
         frm.lblConvert.SetCaption("Converting c:\\melodora\\melodora.mdo");
         frm.lblConvert2.SetCaption("Composition Genres :");
         frm.Label2.SetCaption("of");
         frm.lblCurRecCount.SetCaption("16");
         frm.lblTotalRecCount.SetCaption("16");
         // The full bar agrees with the counts above it, 16 of 16.
         common::UpdateProgress(s, frm.picStatus, 1, true);
         return frm;
       }},
  };
  const char* extra = std::getenv("ML_SCREENSHOT_DIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case has a rig of its own, so no form state carries over from the dialog before. The
    // dialog reference below points into this rig's forms.
    InstallerRig rig(InstallerRig::Windows());
    common::Setup& setup = rig.setup();
    setup.strAppName = "Melodora32";
    setup.strSetupCaption = common::LoadMessageText(505, "Melodora32");
    setup.strDestinationDir = "C:\\Program Files\\Melodora32\\";
    setup.forms->frmConductor.ShowBackground();
    // Called after the common settings, so a case can replace them, as convert.png does with the
    // destination directory.
    tk::Form& dialog = c.show(setup);
    dialog.Load();
    common::CenterForm(setup, dialog);
    dialog.Show();
    // Lets Qt handle the events still queued from showing the windows before the pictures are
    // taken.
    QApplication::processEvents();
    const QImage shot = OverTheBackground(rig.backend(), setup.forms->frmConductor, dialog);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(ArtifactPath(std::string("screens-") + c.file))));
    // An empty value counts as unset; otherwise the path would become "/welcome.png", in the root
    // directory.
    if (extra && *extra) {
      EXPECT_TRUE(shot.save(QString::fromStdString(std::string(extra) + "/" + c.file)));
    }
  }
}

}  // namespace
}  // namespace uiqt
