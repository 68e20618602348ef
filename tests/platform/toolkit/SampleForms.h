// Small forms declared as data, and a small program that uses them, for the toolkit's tests.
#pragma once

#include <string>
#include <vector>

#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/headless/HeadlessBackend.h"
#include "platform/toolkit/headless/ScriptedDriver.h"

namespace toolkit_test {

using namespace platform::toolkit;

// The program's own way of ending a run by unwinding; the toolkit must let it pass untouched.
struct ExitRun {
  int code;
};

class frmAsk : public Form {
 public:
  explicit frmAsk(Toolkit& app) : Form(app, FormDesign("frmAsk", 4800, 2400).Dialog().Caption("Sample Setup").Bold()) {
    cmdOK.OnClick = [this] { cmdOK_Click(); };
    cmdCancel.OnClick = [this] { cmdCancel_Click(); };
    txtName.OnChange = [this] { log.push_back("Change " + txtName.Text()); };
    cmdOK.OnGotFocus = [this] { log.push_back("GotFocus cmdOK"); };
    txtName.OnGotFocus = [this] { log.push_back("GotFocus txtName"); };
    txtName.OnLostFocus = [this] { log.push_back("LostFocus txtName"); };
  }

  Label lblPrompt{*this, Design("lblPrompt", 120, 120, 4400, 195).AutoSize().WordWrap().Caption("Enter a name.")};
  TextBox txtName{*this, Design("txtName", 120, 480, 4400, 288).MaxLength(8)};
  ComboBox cboKind{*this, Design("cboKind", 120, 900, 2000, 315)};
  CommandButton cmdOK{*this, Design("cmdOK", 1000, 1500, 1200, 420).Caption("OK").Default()};
  CommandButton cmdCancel{*this, Design("cmdCancel", 2400, 1500, 1200, 420).Caption("&Cancel").Cancel()};

  int result = 0;
  std::string chosenName;  // taken before the form unloads: reading txtName afterwards would load it afresh
  bool refuseClose = false;
  std::vector<std::string> log;

 protected:
  void Form_Load() override {
    log.push_back("Load");
    cboKind.AddItem("Full");
    cboKind.AddItem("Compact");
  }
  void Form_QueryUnload(int& cancel, int unloadMode) override {
    log.push_back("QueryUnload " + std::to_string(unloadMode));
    if (unloadMode != kFormCode) {
      if (refuseClose)
        cancel = 1;
      else
        result = 3;
    }
  }
  void Form_Unload(int&) override { log.push_back("Unload"); }

 private:
  void cmdOK_Click() {
    result = 1;
    chosenName = txtName.Text();
    Unload();
  }
  void cmdCancel_Click() {
    result = 2;
    Unload();
  }
};

// A percentage bar as progress windows draw it: the text centred in copy-pen, the bar over it in not-xor-pen. It
// draws over whatever the box shows, so steps pile up in one drawing.
inline void DrawPercentOver(PictureBox& pic, double fraction) {
  pic.SetForeColor(RGB(0, 0, 128));
  const std::string percent = std::to_string(static_cast<int>(100 * fraction + 0.5)) + "%";
  const double w = pic.TextWidth(percent), h = pic.TextHeight(percent);
  const double x = pic.ScaleWidth() / 2 - w / 2, y = pic.ScaleHeight() / 2 - h / 2;
  pic.SetDrawMode(R2_COPYPEN);
  pic.Line(x, y, x + w, y + h, pic.BackColor(), LineKind::BoxFilled);
  pic.SetCurrentX(x);
  pic.SetCurrentY(y);
  pic.Print(percent);
  pic.SetDrawMode(R2_NOTXORPEN);
  pic.Line(0, 0, pic.ScaleWidth() * fraction, pic.ScaleHeight(), pic.ForeColor(), LineKind::BoxFilled);
}

// One step of a progress window: it sets the box's back colour first, which erases the step before.
inline void DrawPercent(PictureBox& pic, double fraction) {
  pic.SetBackColor(RGB(255, 255, 255));
  DrawPercentOver(pic, fraction);
}

class frmProgress : public Form {
 public:
  explicit frmProgress(Toolkit& app)
      : Form(app, FormDesign("frmProgress", 5910, 1830).Dialog().Caption("Sample Setup")) {}

  Label lblFile{*this, Design("lblFile", 168, 300, 5640, 192)};
  PictureBox picStatus{*this, Design("picStatus", 168, 708, 5592, 384).AutoRedraw().FillColor(kColorBlue)};
  CommandButton cmdExit{*this, Design("cmdExit", 2085, 1275, 1665, 420).Caption("Cancel").Default().Cancel()};
};

// A program of three prompts: the dialog, a question, a progress window that can be cancelled, a final box.
// Returns the exit code: 6 done, 3 left by the user.
inline int RunSample(Toolkit& app) {
  try {
    frmAsk ask(app);
    frmProgress progress(app);
    ask.Show(kModal);
    if (ask.result != 1) return 3;
    const std::string name = ask.chosenName;
    if (app.MsgBox("Install " + name + "?\n\nIt takes a moment.", MB_YESNO | MB_ICONQUESTION, "Sample Setup") !=
        IDYES) {
      return 3;
    }
    progress.cmdExit.OnClick = [&app] {
      if (app.Abandoning() || app.MsgBox("Are you sure you want to Exit?", 292, "Sample Setup") == IDYES) {
        throw ExitRun{3};
      }
    };
    progress.Show();
    for (int i = 1; i <= 10; ++i) {
      progress.lblFile.SetCaption("C:\\Sample\\file" + std::to_string(i) + ".dat");
      DrawPercent(progress.picStatus, i / 10.0);
      app.DoEvents();
    }
    progress.Unload();
    app.MsgBox("Sample Setup was completed successfully.", MB_OK, "Sample Setup");
    return 6;
  } catch (const ExitRun& e) {
    return e.code;
  } catch (const PromptUnanswered&) {
    return 3;
  }
}

// A headless toolkit with a scripted driver.
struct Headless {
  headless::HeadlessBackend backend;
  Toolkit app{backend};
  headless::ScriptedDriver script{app};
  Headless() { backend.SetDriver(&script); }
};

}  // namespace toolkit_test
