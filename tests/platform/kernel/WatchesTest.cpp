// The machine's shared inotify watches: a watch reports what its holders ask for, and no more once a hold lets go.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/Watches.h"
#include "support/TempDir.h"

namespace platform::kernel {
namespace {

namespace fs = std::filesystem;

struct Heard {
  int wd;
  std::uint32_t mask;
  std::string name;
};

class WatchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.Listen([this](const struct inotify_event& e) {
      heard.push_back(Heard{e.wd, e.mask, e.len > 0 ? std::string(e.name) : std::string()});
    });
    ASSERT_TRUE(w.Ready());
  }
  static void Append(const fs::path& file) { std::ofstream(file, std::ios::app) << "x"; }
  // Whether a report of kind arrived for wd since the last call.
  bool HeardSince(int wd, std::uint32_t kind) {
    w.Drain();
    bool found = false;
    for (const Heard& h : heard) found = found || (h.wd == wd && (h.mask & kind));
    heard.clear();
    return found;
  }

  testsupport::TempDir tmp;
  Watches w;
  std::vector<Heard> heard;
};

TEST_F(WatchesTest, AHoldLettingGoNarrowsTheWatchToWhatTheOthersAskFor) {
  const fs::path dir = tmp.Path() / "d";
  fs::create_directories(dir);
  const int wd = w.Add(dir, IN_CREATE | IN_DONT_FOLLOW);
  ASSERT_GE(wd, 0);
  ASSERT_EQ(w.Add(dir, IN_MODIFY | IN_DONT_FOLLOW), wd);
  Append(dir / "f");
  EXPECT_TRUE(HeardSince(wd, IN_MODIFY));

  w.Remove(wd, IN_MODIFY | IN_DONT_FOLLOW);
  Append(dir / "f");
  EXPECT_FALSE(HeardSince(wd, IN_MODIFY));
  Append(dir / "g");
  EXPECT_TRUE(HeardSince(wd, IN_CREATE));

  ASSERT_EQ(w.Add(dir, IN_MODIFY), wd);  // asked for again
  Append(dir / "f");
  EXPECT_TRUE(HeardSince(wd, IN_MODIFY));
}

// The path of a watch may name another directory by the time a hold lets go: that one's watch, held or not, must
// not be made narrower.
TEST_F(WatchesTest, NarrowingNeverReachesTheDirectoryNowAtTheWatchedPath) {
  for (bool otherHeld : {true, false}) {
    SCOPED_TRACE(otherHeld ? "the new directory is watched" : "the new directory is not watched");
    const fs::path dir = tmp.Path() / (otherHeld ? "held" : "free");
    fs::create_directories(dir);
    const int old = w.Add(dir, IN_CREATE);
    ASSERT_EQ(w.Add(dir, IN_MODIFY), old);
    fs::rename(dir, dir.string() + ".old");
    fs::create_directories(dir);
    int now = -1;
    if (otherHeld) {
      now = w.Add(dir, IN_MODIFY);
      ASSERT_GE(now, 0);
      ASSERT_NE(now, old);
    }
    w.Remove(old, IN_MODIFY);

    Append(dir / "f");
    w.Drain();
    bool nowHeard = false;
    for (const Heard& h : heard) {
      EXPECT_TRUE(h.wd == old || h.wd == now || (h.mask & IN_IGNORED)) << "report of an unheld watch: " << h.wd;
      nowHeard = nowHeard || (h.wd == now && (h.mask & IN_MODIFY));
    }
    heard.clear();
    EXPECT_EQ(nowHeard, otherHeld);
    Append(fs::path(dir.string() + ".old") / "f");  // the watched directory itself, under its new name
    EXPECT_TRUE(HeardSince(old, IN_CREATE));
  }
}

}  // namespace
}  // namespace platform::kernel
