// One offscreen Qt application for a whole test program, set up before its first test: register it with
// ::testing::AddGlobalTestEnvironment.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/toolkit/qt/QtBackend.h"

namespace testsupport {

class OffscreenDisplay : public ::testing::Environment {
 public:
  // The name is the application's, as the display opens it.
  explicit OffscreenDisplay(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform reports every window operation it has no use for; those notes are noise here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
      if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
      if (type != QtDebugMsg) fprintf(stderr, "%s\n", qPrintable(message));
    });
    display_ = platform::toolkit::qt::QtDisplay::Open(name_);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override { display_.reset(); }
  static platform::toolkit::qt::QtDisplay& Display() { return *display_; }

 private:
  std::string name_;
  static inline std::unique_ptr<platform::toolkit::qt::QtDisplay> display_;
};

#ifdef ML_ARTIFACT_DIR
// Where a test program keeps what it leaves for people to look at (screenshots), by name.
inline std::string ArtifactPath(const std::string& name) {
  QDir().mkpath(QStringLiteral(ML_ARTIFACT_DIR));
  return std::string(ML_ARTIFACT_DIR) + "/" + name;
}
#endif

}  // namespace testsupport
