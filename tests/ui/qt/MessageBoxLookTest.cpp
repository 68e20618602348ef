// Message boxes in real windows look like the dialogs beside them, and opening the display prints nothing about a
// missing runtime directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "QtUiRig.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/qt/QtPaint.h"

namespace uiqt {
namespace {

TEST(MessageBoxLook, TheDialogsFaceAndSizeAndNoButtonIcons) {
  InstallerRig rig(InstallerRig::Windows());
  tq::FontFaces faces;
  const QFont dialogs = faces.Make(tk::Font{});
  QString family;
  qreal points = 0;
  std::vector<bool> buttonIcons;
  QString title = QStringLiteral("(unset)");
  Robot robot;
  robot.OnBox("Retry?", [&](QMessageBox& box) {
    family = box.font().family();
    points = box.font().pointSizeF();
    title = box.windowTitle();
    for (QAbstractButton* b : box.buttons()) buttonIcons.push_back(!b->icon().isNull());
    ClickBoxButton(box, QMessageBox::Cancel);
  });
  EXPECT_EQ(rig.app().MsgBox("Retry?", tk::MB_RETRYCANCEL | tk::MB_ICONEXCLAMATION, ""), tk::IDCANCEL);
  EXPECT_TRUE(robot.Done());
  EXPECT_EQ(family, dialogs.family());
  EXPECT_EQ(points, dialogs.pointSizeF());
  EXPECT_EQ(buttonIcons, (std::vector<bool>{false, false}));
  EXPECT_EQ(title.trimmed(), QString());  // given an empty title, the bar stays empty
}

// Run in a process of its own, where no application object exists yet.
TEST(QtDisplayDeathTest, OpeningWithoutARuntimeDirectoryPrintsNoWarning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir root;
  const std::string errors = (root.Path() / "stderr.txt").string();
  EXPECT_EXIT(
      {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::fflush(stderr);
        if (!std::freopen(errors.c_str(), "w", stderr)) std::_Exit(2);
        {
          const auto display = tq::QtDisplay::Open("display-test");
          if (!display) std::_Exit(3);
        }
        std::fflush(stderr);
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        std::_Exit(text.str().find("XDG_RUNTIME_DIR") == std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace uiqt
