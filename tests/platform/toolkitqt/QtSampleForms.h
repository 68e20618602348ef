// Forms of every kind of control for the Qt backend's tests, and the offscreen display they run on.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/qt/QtBackend.h"
#include "platform/toolkit/qt/QtPaint.h"
#include "platform/toolkit/qt/QtWindows.h"
#include "support/OffscreenDisplay.h"

namespace toolkitqt_test {

using namespace platform::toolkit;
namespace tq = platform::toolkit::qt;

// The program's own way of ending a run by unwinding; it is no std::exception.
struct ExitRun {
  int code;
};

using testsupport::OffscreenDisplay;

// A toolkit on real (offscreen) windows, with a small machine for the drive and directory lists.
struct QtRun {
  tq::QtBackend backend{OffscreenDisplay::Display(), tq::QtOptions{Pictures()}};
  Toolkit app{backend};
  MemoryFileSystemView fs;

  QtRun() {
    app.SetTitle("Sample Setup");
    fs.AddDrive('a');
    fs.AddDrive('c', "SYSTEM");
    fs.AddDirectory("C:\\Program Files\\Sample");
    fs.AddDirectory("C:\\Program Files\\Common Files");
    fs.AddDirectory("C:\\Windows\\System");
    app.SetFileSystemView(&fs);
  }

  // A 32 x 32 picture: a blue square with a yellow diagonal, transparent corners.
  static tq::PictureSource Pictures() {
    return [](std::string_view name) -> std::optional<tq::PictureBitmap> {
      if (name != "test.icon") return std::nullopt;
      tq::PictureBitmap b{32, 32, std::vector<Color>(32 * 32, tq::kTransparentPixel)};
      for (int y = 2; y < 30; ++y) {
        for (int x = 2; x < 30; ++x)
          b.pixels[static_cast<std::size_t>(y * 32 + x)] = x == y ? RGB(255, 255, 0) : kColorBlue;
      }
      return b;
    };
  }
};

using testsupport::ArtifactPath;

// A dialog of labels, a text box, a drop-down list, buttons, a frame holding a label and a button, a shape, a line
// and an image.
class frmDialog : public Form {
 public:
  explicit frmDialog(Toolkit& app)
      : Form(app, FormDesign("frmDialog", 6435, 4200).Dialog().Caption("Sample Setup").Bold()) {
    cmdOK.OnClick = [this] { Finish(1); };
    cmdCancel.OnClick = [this] { Finish(2); };
    txtName.OnChange = [this] { log.push_back("Change " + txtName.Text()); };
    cboKind.OnClick = [this] { log.push_back("Click cboKind " + cboKind.Text()); };
  }

  Shape shpFrame{*this, Design("shpFrame", 210, 135, 6015, 1410).BorderWidth(2)};
  Image imgIcon{*this, Design("imgIcon", 330, 330, 480, 480).WithPicture({"test.icon", 32, 32})};
  Label lblPrompt{*this, Design("lblPrompt", 1005, 330, 5000, 195)
                             .AutoSize()
                             .WordWrap()
                             .Caption("Setup cannot install system files or update shared files if they are in use. "
                                      "Before proceeding, close any applications you may be running.")};
  TextBox txtName{*this, Design("txtName", 1005, 1000, 3000, 288).MaxLength(8)};
  ComboBox cboKind{*this, Design("cboKind", 4100, 1000, 1900, 315)};
  Frame fraDir{*this, Design("fraDir", 135, 1650, 6100, 660).Caption("Directory:")};
  Label lblDir{fraDir, Design("lblDir", 135, 300, 3900, 240).Caption("C:\\PROGRAM FILES\\SAMPLE")};
  CommandButton cmdChDir{fraDir, Design("cmdChDir", 4100, 195, 1850, 390).Caption("&Change Directory")};
  LineControl linSep{*this, Design("linSep").Points(210, 2600, 6225, 2600).BorderColor(kButtonShadow)};
  CommandButton cmdOK{*this, Design("cmdOK", 1470, 3300, 1440, 420).Caption("OK").Default()};
  CommandButton cmdCancel{*this, Design("cmdCancel", 3705, 3300, 1440, 420).Caption("E&xit Setup").Cancel()};

  int result = 0;
  bool refuseClose = false;
  std::vector<std::string> log;

 protected:
  void Form_Load() override {
    cboKind.AddItem("Typical");
    cboKind.AddItem("Compact");
    cboKind.AddItem("Custom");
    cboKind.SetListIndex(0);
    log.clear();
  }
  void Form_QueryUnload(int& cancel, int unloadMode) override {
    log.push_back("QueryUnload " + std::to_string(unloadMode));
    if (unloadMode != kFormCode && refuseClose) cancel = 1;
  }

 private:
  void Finish(int r) {
    result = r;
    Unload();
  }
};

// Drives and directories, as a path dialog shows them.
class frmLists : public Form {
 public:
  explicit frmLists(Toolkit& app)
      : Form(app, FormDesign("frmLists", 5955, 4710).Dialog().Caption("Change Directory").Bold()) {
    drvDrives.OnChange = [this] { log.push_back("drive " + drvDrives.Drive()); };
    dirDirs.OnChange = [this] { log.push_back("dir " + dirDirs.Path()); };
  }
  Label lblPath{*this, Design("lblPath", 210, 750).AutoSize().Caption("&Path:")};
  TextBox txtPath{*this, Design("txtPath", 204, 1056, 5532, 288).MaxLength(240)};
  Label lblDirs{*this, Design("lblDirs", 210, 1590).AutoSize().Caption("&Directories:")};
  DirListBox dirDirs{*this, Design("dirDirs", 204, 1896, 3510, 1605)};
  Label lblDrives{*this, Design("lblDrives", 210, 3870).AutoSize().Caption("Dri&ves:")};
  DriveListBox drvDrives{*this, Design("drvDrives", 216, 4140, 3510, 315)};
  CommandButton cmdOK{*this, Design("cmdOK", 4170, 1890, 1560, 420).Caption("OK").Default()};
  CommandButton cmdCancel{*this, Design("cmdCancel", 4170, 2640, 1560, 420).Caption("Cancel").Cancel()};
  std::vector<std::string> log;

 protected:
  void Form_Load() override {
    dirDirs.SetPath("C:\\Program Files");
    txtPath.SetText("C:\\Program Files\\Sample\\");
    log.clear();
  }
};

// A progress window: a percentage bar in a picture box.
class frmProgress : public Form {
 public:
  explicit frmProgress(Toolkit& app)
      : Form(app, FormDesign("frmProgress", 5910, 1830).Dialog().Caption("Sample Setup").Bold()) {}
  Label lblCopy{*this, Design("lblCopy", 165, 0).AutoSize().Caption("Destination File:")};
  Label lblFile{*this, Design("lblFile", 168, 300, 5640, 192).Caption("C:\\PROGRAM FILES\\SAMPLE\\SAMPLE.EXE")};
  PictureBox picStatus{
      *this, Design("picStatus", 168, 708, 5592, 384).AutoRedraw().BackColor(RGB(255, 255, 255)).FillColor(kColorBlue)};
  CommandButton cmdExit{*this, Design("cmdExit", 2085, 1275, 1665, 420).Caption("Cancel").Default().Cancel()};
};

// The percentage bar: centred text in copy-pen, the bar over it in not-xor-pen. It draws over whatever the box
// shows, so steps pile up in one drawing.
inline void DrawPercentOver(PictureBox& pic, double fraction) {
  pic.SetForeColor(RGB(0, 0, 128));
  int percent = static_cast<int>(100 * fraction + 0.5);
  percent = std::clamp(percent, 1, 99);
  const std::string text = std::to_string(percent) + "%";
  const double w = std::round(pic.TextWidth(text)), h = std::round(pic.TextHeight(text));
  const double x = std::round(pic.ScaleWidth() / 2 - w / 2), y = std::round(pic.ScaleHeight() / 2 - h / 2);
  pic.SetDrawMode(R2_COPYPEN);
  pic.Line(x, y, x + w, y + h, pic.BackColor(), LineKind::BoxFilled);
  pic.SetCurrentX(x);
  pic.SetCurrentY(y);
  pic.Print(text);
  pic.SetDrawMode(R2_NOTXORPEN);
  if (fraction > 0) {
    pic.Line(0, 0, pic.ScaleWidth() * fraction, pic.ScaleHeight(), pic.ForeColor(), LineKind::BoxFilled);
  } else {
    pic.Line(0, 0, pic.ScaleWidth(), pic.ScaleHeight(), pic.BackColor(), LineKind::BoxFilled);
  }
  pic.Refresh();
}

// One step of a progress window: it sets the box's back colour first, which erases the step before.
inline void DrawPercent(PictureBox& pic, double fraction) {
  pic.SetBackColor(RGB(255, 255, 255));
  DrawPercentOver(pic, fraction);
}

// The background window: borderless, maximised, a blue gradient in bands of filled boxes, the caption twice.
class frmBackground : public Form {
 public:
  explicit frmBackground(Toolkit& app)
      : Form(app, FormDesign("frmBackground")
                      .Border(kBSNone)
                      .Maximized()
                      .NotInTaskbar()
                      .BackColor(0x00400000)
                      .ForeColor(kColorBlack)
                      .Scale(kScalePixels)
                      .AutoRedraw()
                      .FillStyle(kFSSolid)
                      .WithFont(Font{"MS Sans Serif", 24, true})) {}

  void Paint() {
    const double h = std::round(ScaleHeight()), w = std::round(ScaleWidth());
    const double step = -510 / h;
    double blue = 255;
    for (double y = 0; y <= h; y += 2) {
      Line(-1, y - 1, w, y + 2, RGB(0, 0, static_cast<int>(std::lround(blue))), LineKind::BoxFilled);
      blue += step;
    }
    SetCurrentX(8);
    SetCurrentY(8);
    SetForeColor(kColorBlack);
    Print(Caption());
    SetCurrentX(4);
    SetCurrentY(4);
    SetForeColor(QBColor(15));
    Print(Caption());
  }
};

}  // namespace toolkitqt_test
