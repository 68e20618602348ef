// The removal utility in real windows, under Qt's offscreen platform: the question, the progress window while the
// changes are undone, and the closing box. A watcher does what the user does as each window comes up and keeps
// what it saw. The pictures go to artifacts/, and to ML_SCREENSHOT_DIR as well when that is set (scripts/screenshots).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../RemovalFixture.h"
#include "remove/Removal.h"
#include "support/HostLookup.h"
#include "support/MachineOptions.h"
#include "support/OffscreenDisplay.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace {

using namespace removaltest;

const ::testing::Environment* const kOffscreenDisplay =
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenDisplay("qlremove-tests"));

// The window with a plain title bar drawn above it: the offscreen platform has no window manager to draw one.
QImage WithTitleBar(QWidget& window) {
  constexpr int kTitleBar = 20;
  const QImage client = window.grab().toImage();
  QImage shot(client.width() + 2, client.height() + kTitleBar + 2, QImage::Format_RGB32);
  shot.fill(QColor(192, 192, 192));
  QPainter p(&shot);
  p.setPen(Qt::black);
  p.drawRect(shot.rect().adjusted(0, 0, -1, -1));
  p.fillRect(QRect(1, 1, client.width(), kTitleBar - 1), QColor(0, 0, 128));
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(7, 1, client.width() - 12, kTitleBar - 1), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
  p.drawImage(1, kTitleBar, client);
  p.end();
  return shot;
}

void SavePicture(const QImage& shot, const std::string& file) {
  EXPECT_TRUE(shot.save(QString::fromStdString(testsupport::ArtifactPath("screens-" + file))));
  if (const char* extra = std::getenv("ML_SCREENSHOT_DIR"); extra && *extra) {
    EXPECT_TRUE(shot.save(QString::fromStdString(std::string(extra) + "/" + file)));
  }
}

// Answers every box (the question with Yes, anything else with its only button) and notes the progress window's
// texts. It looks at every turn of the event loop: the removal lets the window system run once per change.
class Watcher {
 public:
  struct Box {
    std::string text;
    QMessageBox::Icon icon;
  };

  // `photograph`: the label text at which the progress window is photographed, and the files of both pictures.
  explicit Watcher(std::string photographAt = {}) : photographAt_(std::move(photographAt)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

  std::vector<Box> boxes;
  std::vector<std::string> actions;  // the progress window's lines, each once
  QImage progressShot, closingShot;

 private:
  void Look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        Answer(*box);
        return;
      }
      if (w->windowTitle() != QStringLiteral("Application Removal")) continue;
      for (QLabel* label : w->findChildren<QLabel*>()) {
        const std::string text = label->text().toStdString();
        if (text.empty() || (!actions.empty() && actions.back() == text)) continue;
        actions.push_back(text);
        if (!photographAt_.empty() && text.find(photographAt_) != std::string::npos) progressShot = WithTitleBar(*w);
      }
    }
  }
  void Answer(QMessageBox& box) {
    boxes.push_back({box.text().toStdString(), box.icon()});
    QAbstractButton* yes = box.button(QMessageBox::Yes);
    if (yes) {
      yes->click();
      return;
    }
    closingShot = WithTitleBar(box);
    if (!box.buttons().empty()) box.buttons().front()->click();
  }

  std::string photographAt_;
  QTimer timer_;
};

int RunProgram(SetupHarness& h, std::vector<std::string>& lines, std::vector<std::string> args = {"-n", kLog}) {
  h.machine.SaveRegistry();
  const std::map<std::string, std::string> env = {{"WINEPREFIX", h.prefixDir.string()},
                                                  {"QT_QPA_PLATFORM", "offscreen"}};
  return tools::remove::RemovalProgram(args, testsupport::EnvironmentOf(env),
                                       [&lines](const std::string& l) { lines.push_back(l); });
}

const char* const kAppDir = "C:\\Program Files\\Melodora32";

void InstallSample(SetupHarness& h) {
  Install in(h);
  in.Dir(kAppDir);
  for (const char* name : {"Melodora32.exe", "MLSOUNDS.DAT", "readme.txt", "order.doc"})
    in.File("PrivateFile", std::string(kAppDir) + "\\" + name, name);
  in.Key("HKEY_LOCAL_MACHINE\\SOFTWARE", "SOFTWARE", "Melodora32");
  in.End();
}

TEST(RemovalInWindows, ShowsEachChangeAndClosesWithWhatWasTakenBack) {
  const char* const complete = "The removal is complete: it took back 4 files, 1 directory and 1 registry entry.";
  struct Case {
    const char* name;
    bool failedInstallation;  // -e: taken back without a question
    bool changeReadme;        // the user changed readme.txt since: it is kept
    int status;
    const char* closing;
    QMessageBox::Icon icon;
  } cases[] = {
      {"the user's removal", false, false, tools::remove::kRemoved, complete, QMessageBox::Information},
      {"a changed file kept", false, true, tools::remove::kIncomplete,
       "The removal is incomplete: it took back 3 files and 1 registry entry, and 2 changes are still on the "
       "machine:\n\nC:\\Program Files\\Melodora32\\readme.txt: it has changed since it was installed",
       QMessageBox::Warning},
      {"a failed installation taken back", true, false, tools::remove::kRemoved, complete, QMessageBox::Information},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    InstallSample(h);
    if (c.changeReadme) h.WriteFile(std::string(kAppDir) + "\\readme.txt", "my own notes");
    std::vector<std::string> lines;
    Watcher watcher;
    std::vector<std::string> args = {"-n", kLog};
    if (c.failedInstallation) args.insert(args.end(), {"-e", "1"});
    const int status = RunProgram(h, lines, args);
    EXPECT_EQ(status, c.status) << testing::PrintToString(lines);

    ASSERT_EQ(watcher.boxes.size(), c.failedInstallation ? 1u : 2u) << testing::PrintToString(lines);
    if (!c.failedInstallation) {
      EXPECT_EQ(watcher.boxes[0].text.rfind("Are you sure you want to remove ", 0), 0u) << watcher.boxes[0].text;
    }
    EXPECT_EQ(watcher.boxes.back().text.substr(0, std::string(c.closing).size()), c.closing);
    EXPECT_EQ(watcher.boxes.back().icon, c.icon);
    // Every change, last installed first, while the window was up; it is gone at the end.
    EXPECT_EQ(watcher.actions.size(), 6u) << testing::PrintToString(watcher.actions);
    EXPECT_EQ(watcher.actions.front(), "Removing HKEY_LOCAL_MACHINE\\SOFTWARE");
    EXPECT_EQ(watcher.actions.back(), std::string("Removing ") + kAppDir);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->windowTitle().toStdString();
    EXPECT_EQ(h.Exists(std::string(kAppDir) + "\\readme.txt"), c.changeReadme);
  }
}

// The README's pictures: the sample distribution installed unattended by the first stage, then removed in windows
// as its uninstall entry's command does, photographed half-way and at its closing box.
TEST(RemovalInWindows, TheSampleInstallationGoesWithItsWindows) {
  testsupport::TempDir root;
  const fs::path prefix = root.Path() / "prefix";
  const std::vector<std::pair<std::string, std::string>> env = {
      {"WINEPREFIX", prefix.string()}, {"HOME", root.Path().string()}, {"ML_RESPONSE_FILE", ""}};
  ASSERT_EQ(testsupport::RunProgram({ML_SETUP_EXE, "--unattended", testsupport::SampleMediaDir().string()}, env), 0);

  std::vector<std::string> lines;
  Watcher watcher("MLSOUNDS.DAT");
  const int status = tools::remove::RemovalProgram(
      {"-n", "C:\\Program Files\\Melodora32\\QLREMOVE.LOG"},
      [&](std::string_view name) -> std::optional<std::string> {
        if (name == "WINEPREFIX") return prefix.string();
        if (name == "QT_QPA_PLATFORM") return std::string("offscreen");
        return std::nullopt;
      },
      [&lines](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(status, tools::remove::kRemoved) << testing::PrintToString(lines);
  EXPECT_FALSE(fs::exists(prefix / "drive_c" / "Program Files" / "Melodora32"));
  // The question, one for each shared file nothing else uses (answered Yes), and the closing box.
  ASSERT_GE(watcher.boxes.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(watcher.boxes.front().text, "Are you sure you want to remove Melodora32 and all of its components?");
  for (std::size_t i = 1; i + 1 < watcher.boxes.size(); ++i)
    EXPECT_NE(watcher.boxes[i].text.find("shared"), std::string::npos) << watcher.boxes[i].text;
  EXPECT_EQ(watcher.boxes.back().text.rfind("The removal is complete: it took back ", 0), 0u)
      << watcher.boxes.back().text;
  ASSERT_FALSE(watcher.progressShot.isNull());
  ASSERT_FALSE(watcher.closingShot.isNull());
  SavePicture(watcher.progressShot, "removal.png");
  SavePicture(watcher.closingShot, "removal-done.png");
}

// Said no to: nothing changed, and no window or box beyond the question.
TEST(RemovalInWindows, DeclinedItShowsNothingMore) {
  SetupHarness h;
  InstallSample(h);
  std::vector<std::string> lines;
  {
    QTimer timer;
    int asked = 0;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          ++asked;
          box->button(QMessageBox::No)->click();
        }
    });
    timer.start();
    EXPECT_EQ(RunProgram(h, lines), tools::remove::kDeclined) << testing::PrintToString(lines);
    EXPECT_EQ(asked, 1);
  }
  EXPECT_TRUE(h.Exists(std::string(kAppDir) + "\\readme.txt"));
}

}  // namespace
