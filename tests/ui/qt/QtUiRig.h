// The installer's windows under Qt's offscreen platform: one application object for the test program, an
// installer context whose toolkit is the real-windows session melodora-install opens, and a robot that does what a
// user does to the real widgets (mouse clicks, keys, message-box buttons) as soon as the window it waits for is up.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Setup.h"
#include "driver/Forms.h"
#include "driver/main/Session.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/qt/QtBackend.h"
#include "platform/toolkit/qt/QtWindows.h"
#include "support/Files.h"
#include "support/FirstStagePrefix.h"
#include "support/HostLookup.h"
#include "support/MachineOptions.h"
#include "support/OffscreenDisplay.h"
#include "support/Programs.h"
#include "support/TempDir.h"

namespace uiqt {

namespace fs = std::filesystem;
namespace tk = platform::toolkit;
namespace tq = platform::toolkit::qt;

// One offscreen application for the whole test program, set up before the first test.
inline const ::testing::Environment* const kOffscreenDisplay =
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenDisplay("ui-qt-tests"));

using testsupport::SampleMediaDir;
using testsupport::SourceDir;

using testsupport::ArtifactPath;

// The paths the first stage hands to the installer.
inline const char* const kMedia = R"(D:\)";
inline const char* const kLog = R"(C:\users\tester\Temp\MLSETUP.LOG)";
inline const char* const kRemoval = R"(C:\windows\QLREMOVE.EXE)";

// A prefix as the first stage leaves it: the sample distribution on D:, SETUP.LST in the Windows directory, the
// empty temporary log, and a removal utility that does nothing.
inline void PrepareFirstStage(const fs::path& prefix) {
  testsupport::FirstStageOptions options;
  options.log = kLog;
  options.removal = kRemoval;
  testsupport::PrepareFirstStagePrefix(prefix, options);
}

// An installer context on a fresh prefix whose toolkit is melodora-install's session: real (offscreen) windows,
// or headless answering from a response file.
class InstallerRig {
 public:
  struct Options {
    bool firstStage = false;
    tk::RunOptions run{};
  };

  explicit InstallerRig(Options options)
      : prefix_((root_.Path() / "prefix")),
        machine_(OpenMachine(prefix_, options.firstStage)),
        files_(machine_),
        support_(machine_),
        session_(WithBackend(options.run), Environment()),
        setup_(machine_, files_, session_.App(), support_) {
    session_.App().SetTitle("Setup");
    setup_.strCommandLine = std::string(kMedia) + " " + kLog + " " + kRemoval;
  }

  static InstallerRig::Options Windows(std::string transcript = {}) {
    Options o;
    o.run.backend = "qt";
    o.run.transcriptFile = std::move(transcript);
    return o;
  }

  common::Setup& setup() { return setup_; }
  tk::Toolkit& app() { return session_.App(); }
  tq::QtBackend& backend() { return *dynamic_cast<tq::QtBackend*>(session_.Windows()); }
  const fs::path& Root() const { return root_.Path(); }

 private:
  static platform::kernel::Machine OpenMachine(const fs::path& prefix, bool firstStage) {
    if (firstStage) PrepareFirstStage(prefix);
    platform::kernel::MachineOptions options = testsupport::TestMachineOptions();
    options.createIfMissing = true;
    options.textViewer = fs::path();
    return platform::kernel::Machine::Open(prefix, std::move(options));
  }
  static tk::RunOptions WithBackend(tk::RunOptions o) {
    if (o.backend.empty() && o.responseFile.empty()) o.backend = "qt";
    return o;
  }
  static platform::EnvironmentLookup Environment() {
    return [](std::string_view name) -> std::optional<std::string> {
      if (name == "QT_QPA_PLATFORM") return std::string("offscreen");
      return std::nullopt;
    };
  }

  testsupport::TempDir root_;
  fs::path prefix_;
  platform::kernel::Machine machine_;
  platform::runtime::Files files_;
  platform::support::SupportLibrary support_;
  driver::Session session_;
  common::Setup setup_;
  driver::InstallerForms forms_{setup_};
};

// Input as the window system delivers it, through the application's event filters.
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}
inline void MouseClick(QWidget* widget) {
  const QPoint middle = widget->rect().center();
  SendMouse(widget, QEvent::MouseButtonPress, middle, Qt::LeftButton);
  SendMouse(widget, QEvent::MouseButtonRelease, middle, Qt::NoButton);
}
inline void SendKey(QWidget* widget, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
  QKeyEvent event(type, key, modifiers, text);
  QApplication::sendEvent(widget, &event);
}
inline void KeyClick(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  SendKey(widget, QEvent::KeyPress, key, modifiers);
  SendKey(widget, QEvent::KeyRelease, key, modifiers);
}

inline QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

// Does the user's steps in order, each as soon as its window is up. Modal windows and message boxes run event
// loops of their own, in which the robot's timer goes on ticking, so a step may open the window the next one
// waits for. A step that never comes into reach stops the test program with the step's name instead of hanging.
class Robot {
 public:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };

  // A timer is not fired again while its own handler runs, so each tick is a timer of its own: the next one
  // fires inside the event loop that a step's act opens.
  Robot() { Schedule(); }

  Robot& Then(std::string what, std::function<bool()> ready, std::function<void()> act) {
    steps_.push_back({std::move(what), std::move(ready), std::move(act)});
    return *this;
  }
  // A modal form is the one taking input.
  Robot& OnForm(tk::Toolkit& app, tk::Form& form, std::string what, std::function<void()> act) {
    return Then(
        std::move(what),
        [&app, &form] { return !app.ModalForms().empty() && app.ModalForms().back() == &form && !OpenBox(); },
        std::move(act));
  }
  // A message box whose text holds `text` is up; the act gets it.
  Robot& OnBox(std::string text, std::function<void(QMessageBox&)> act) {
    const std::string what = "message box \"" + text + "\"";
    return Then(
        what,
        [text] {
          QMessageBox* box = OpenBox();
          return box && box->text().toStdString().find(text) != std::string::npos;
        },
        [act] { act(*OpenBox()); });
  }
  bool Done() const { return steps_.empty(); }

 private:
  void Schedule() {
    QTimer::singleShot(0, &context_, [this] { Tick(); });
  }
  void Tick() {
    Schedule();
    if (steps_.empty()) return;
    if (!steps_.front().ready()) {
      if (++waited_ > kPatience) {
        fprintf(stderr, "the robot waited in vain for: %s\n", steps_.front().what.c_str());
        std::_Exit(2);
      }
      return;
    }
    waited_ = 0;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step.act();
  }

  static constexpr int kPatience = 200000;  // ticks without progress before the test program gives up
  QObject context_;                         // pending ticks go with the robot
  std::deque<Step> steps_;
  int waited_ = 0;
};

inline void ClickBoxButton(QMessageBox& box, QMessageBox::StandardButton which) {
  if (QAbstractButton* b = box.button(which)) MouseClick(b);
}

}  // namespace uiqt
