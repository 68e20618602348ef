// Record mode: a whole installation of the sample distribution clicked through in real windows with a transcript
// on replays headless, from that transcript as its response file, to the same transcript.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <string>

#include "QtUiRig.h"
#include "driver/Run.h"
#include "install/CopyWindow.h"
#include "install/InstallForms.h"
#include "platform/runtime/Convert.h"
#include "ui/Forms.h"

namespace uiqt {
namespace {

// Types as the keyboard does: one key event per character, the text going to the focused widget.
void TypeText(QWidget* widget, const std::string& text) {
  for (const QChar ch : QString::fromStdString(text)) {
    // Qt's codes for letter keys are those of the capitals, so "c" and "C" both give 0x43. Only
    // the text passed with the event tells them apart, and no Shift is sent.
    const int key = ch.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &release);
  }
}

// Runs the setup to its end and returns its result. Texts it reports are appended, so one list can
// gather those of several runs.
int RunInstaller(InstallerRig& rig, std::vector<std::string>& reports) {
  return driver::RunSetup(rig.setup(), [&](const std::string& text) { reports.push_back(text); });
}

// Each run has its own block and its own fresh first-stage prefix, so the replay finds nothing the
// recording installed. The transcripts lie in a directory outside both rigs and outlast them.
TEST(RecordedRun, AClickedThroughInstallationReplaysHeadlessToTheSameTranscript) {
  testsupport::TempDir files;
  const fs::path recorded = files.Path() / "recorded.ini";
  const fs::path replayed = files.Path() / "replayed.ini";
  std::vector<std::string> reports;

  {
    InstallerRig::Options options = InstallerRig::Windows(recorded.string());
    options.firstStage = true;
    InstallerRig rig(options);
    common::Setup& setup = rig.setup();
    ui::Forms& forms = *setup.forms;
    tk::Toolkit& app = rig.app();
    tq::QtBackend& backend = rig.backend();
    // Looks the widget up when a step acts, not when the step is queued, since the installer has
    // not yet run at that point.
    const auto widget = [&](const tk::Control& c) { return tq::WidgetOf(backend, c); };
    bool copyWatched = false;

    // Declared after the rig, so it is destroyed first and no pending tick can reach forms that
    // are gone. The steps are queued before RunInstaller because that call returns only when the
    // installation is over; the ticks run in the event loops it opens.
    Robot robot;
    robot.OnForm(app, forms.frmWelcome, "frmWelcome", [&] { MouseClick(widget(forms.frmWelcome.cmdOK)); })
        .OnForm(app, forms.frmBegin, "frmBegin", [&] { MouseClick(widget(forms.frmBegin.cmdChDir)); })
        .OnForm(app, forms.frmPath, "frmPath",
                [&] {
                  QWidget* path = widget(forms.frmPath.txtPath);
                  KeyClick(path, Qt::Key_A, Qt::ControlModifier);  // select everything, then type over it
                  TypeText(path, "C:\\Apps\\Melodora32");
                  MouseClick(widget(forms.frmPath.cmdOK));
                })
        .OnBox("does not exist", [](QMessageBox& box) { ClickBoxButton(box, QMessageBox::Yes); })
        .OnForm(app, forms.frmBegin, "frmBegin with the new directory",
                [&] { KeyClick(widget(forms.frmBegin.picInstall), Qt::Key_Space); })
        .Then(
            "frmCopy half-way",
            [&] {
              install::CopyForm& frm = setup.installForms->frmCopy;
              // At least 50 rather than exactly 50: the robot looks only at its ticks, and the
              // figure may go from 49 to 51 between two of them.
              return frm.Loaded() && frm.Visible() && platform::runtime::Val(frm.picStatus.VisibleText()) >= 50;
            },
            [&] {
              copyWatched = true;
              MouseClick(widget(setup.installForms->frmCopy.lblCopy));
            })
        .OnBox("convert an existing Melodora", [](QMessageBox& box) { ClickBoxButton(box, QMessageBox::No); })
        .OnBox("completed successfully", [](QMessageBox& box) { ClickBoxButton(box, QMessageBox::Ok); });
    EXPECT_EQ(RunInstaller(rig, reports), 6);
    EXPECT_TRUE(robot.Done());
    EXPECT_TRUE(copyWatched);
    // The program must be under the path typed into frmPath, which shows that the typed text took
    // effect.
    EXPECT_TRUE(rig.setup().machine.Resolve(R"(C:\Apps\Melodora32\Melodora32.exe)").exists);
  }
  // Read only after the block above has destroyed the recording rig and its session.
  const std::string transcript = testsupport::ReadFile(recorded);
  // The user's own actions, as the replay needs them.
  for (const char* line :
       {"[Form frmWelcome]", "Press = cmdOK", "Press = cmdChDir", "Type.txtPath = C:\\Apps\\Melodora32", "Answer = Yes",
        "Key = Space", "[Watch frmCopy]", "Press = lblCopy"}) {
    // Finds each line anywhere in the text; order and number are not checked here.
    EXPECT_NE(transcript.find(line), std::string::npos) << line << "\n" << transcript;
  }

  {
    InstallerRig::Options options;
    options.firstStage = true;
    // With a response file and no backend named, WithBackend leaves the backend empty, so this run
    // opens no real windows and needs no robot.
    options.run.responseFile = recorded.string();
    options.run.transcriptFile = replayed.string();
    InstallerRig rig(options);
    EXPECT_EQ(RunInstaller(rig, reports), 6);
  }
  // The whole texts are compared, so a single differing line or a changed order fails.
  EXPECT_EQ(testsupport::ReadFile(replayed), transcript);
  // Covers both runs, which share the list. The message is evaluated only on failure, so front()
  // is never called on an empty list.
  EXPECT_TRUE(reports.empty()) << reports.front();
}

}  // namespace
}  // namespace uiqt
