// Directory creation: which levels are made and logged, what the user is asked when a level cannot be made, and
// the current directory left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "common/Quit.h"
#include "install/Directories.h"
#include "install/InstallRig.h"
#include "platform/toolkit/MessageBox.h"

namespace install {
namespace {

namespace tk = platform::toolkit;
using install_test::InstallRig;
using platform::support::LogActionState;
using platform::support::LogMessageKind;

// One directory creation from the log, with its path still in the quotes it was logged with.
struct Made {
  std::string data;
  LogActionState state;
};

// Keeps the order of the log, so the tests can check that a parent is made before its child.
// Actions with other keys are passed over.
std::vector<Made> CreateDirActions(const InstallRig& r) {
  std::vector<Made> out;
  for (const auto& a : r.Actions()) {
    if (a.key == "CreateDir") out.push_back({a.data, a.state});
  }
  return out;
}

TEST(CreateDirectories, MakesEachMissingLevelInOrderAndLogsOnlyThose) {
  struct Case {
    const char* name;
    std::vector<const char*> existing;  // made before the call
    const char* path;
    std::vector<const char*> created;  // logged, committed, in this order
  };
  const Case cases[] = {
      {"two of three levels missing",
       {"C:\\Alpha"},
       "C:\\Alpha\\Beta\\Gamma\\",
       {"\"C:\\Alpha\\Beta\"", "\"C:\\Alpha\\Beta\\Gamma\""}},
      {"no trailing backslash",
       {"C:\\Alpha"},
       "C:\\Alpha\\Beta\\Gamma",
       {"\"C:\\Alpha\\Beta\"", "\"C:\\Alpha\\Beta\\Gamma\""}},
      {"all present", {"C:\\Alpha\\Beta"}, "C:\\Alpha\\Beta\\", {}},
      {"levels matched without regard to case", {"C:\\Alpha"}, "C:\\ALPHA\\Beta\\", {"\"C:\\ALPHA\\Beta\""}},
      {"the root alone", {}, "C:\\", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    // Made straight on the host, past the installer, so these levels leave no action in the log.
    for (const char* dir : c.existing) std::filesystem::create_directories(r.h.Host(dir));

    EXPECT_TRUE(CreateDirectories(r.h.setup, c.path));

    const std::vector<Made> made = CreateDirActions(r);
    // The sizes must agree before the loop, because it indexes c.created by the position in made.
    ASSERT_EQ(made.size(), c.created.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].data, c.created[i]);
      EXPECT_EQ(made[i].state, LogActionState::Committed);
    }
    EXPECT_TRUE(std::filesystem::is_directory(r.h.Host(c.path)));
  }
}

TEST(CreateDirectories, LeavesTheCurrentDirectoryAsItWas) {
  struct Case {
    const char* name;
    const char* path;
    bool ok;
  };
  // Two of the three cases fail, because the current directory has to come back on the error path
  // as well as after a success.
  const Case cases[] = {
      {"made", "C:\\Alpha\\Beta\\", true},
      {"a level blocked by a file", "C:\\Blocked\\Beta\\", false},
      {"a network path", "\\\\server\\share\\App\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    r.h.WriteFile("C:\\Blocked", "a file, not a directory");
    // A directory outside every path in the table, so a change left behind by the call would show.
    r.h.setup.files.ChDir("C:\\windows");
    EXPECT_EQ(CreateDirectories(r.h.setup, c.path), c.ok);
    EXPECT_EQ(r.h.setup.files.CurDir(), "C:\\windows");
  }
}

TEST(CreateDirectories, ALevelThatCannotBeMadeIsLoggedAsAnErrorAndItsActionAborted) {
  struct Case {
    const char* name;
    const char* path;
    const char* failing;                 // the level whose creation fails
    std::vector<const char*> committed;  // levels made before it
  };
  const Case cases[] = {
      // The first prefix of a network path is the bare "\" (the current drive's root, which exists); the next is
      // the bare server name, which is no directory.
      {"network path", "\\\\server\\share\\App\\", "\\\\server", {}},
      {"an invalid name below a made level",
       "C:\\Alpha\\Beta\\Ga|mma\\",
       "C:\\Alpha\\Beta\\Ga|mma",
       {"\"C:\\Alpha\\Beta\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    std::filesystem::create_directories(r.h.Host("C:\\Alpha"));

    EXPECT_FALSE(CreateDirectories(r.h.setup, c.path));

    const std::vector<Made> made = CreateDirActions(r);
    // The extra action is the failing level itself. Nothing below it is tried: the network path
    // gives one action, the invalid name gives two, Beta committed and then Ga|mma aborted.
    ASSERT_EQ(made.size(), c.committed.size() + 1);
    for (std::size_t i = 0; i < c.committed.size(); ++i) {
      EXPECT_EQ(made[i].data, c.committed[i]);
      EXPECT_EQ(made[i].state, LogActionState::Committed);
    }
    EXPECT_EQ(made.back().data, std::string("\"") + c.failing + "\"");
    EXPECT_EQ(made.back().state, LogActionState::Aborted);

    bool fErrorLogged = false;
    // The whole log is searched, so the test does not depend on where the error stands among other
    // messages. Its text is message 407, a space and the level without quotes.
    for (const auto& m : r.Log().messages) {
      fErrorLogged =
          fErrorLogged || (m.kind == LogMessageKind::Error && m.text == common::LoadMessageText(407) + " " + c.failing);
    }
    EXPECT_TRUE(fErrorLogged);
  }
}

TEST(MakePath, AsksUntilThePathCanBeMadeOrTheUserIgnores) {
  // The default is the second button: Retry where ignoring is allowed, Cancel where it is not.
  constexpr int kWithIgnore = tk::MB_ICONEXCLAMATION + tk::MB_DEFBUTTON2 + tk::MB_ABORTRETRYIGNORE;
  constexpr int kWithoutIgnore = tk::MB_ICONEXCLAMATION + tk::MB_DEFBUTTON2 + tk::MB_RETRYCANCEL;
  const std::string strDir = "C:\\Blocked\\Data\\";
  const std::string strText = common::LoadMessageText(407) + "\n" + strDir;
  struct Case {
    const char* name;
    bool fAllowIgnore;
    int intStyle;
  };
  const Case cases[] = {{"file installation", true, kWithIgnore}, {"application directory", false, kWithoutIgnore}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    r.h.WriteFile("C:\\Blocked", "x");
    // Retry while still blocked, then clear the way and retry once more.
    r.h.driver.Answer(tk::IDRETRY).OnBox([&](const tk::MessageBoxRequest&) {
      std::filesystem::remove(r.h.Host("C:\\Blocked"));
      return std::optional<int>(tk::IDRETRY);
    });

    EXPECT_TRUE(MakePath(r.h.setup, strDir, c.fAllowIgnore));

    ASSERT_EQ(r.h.Boxes().size(), 2u);
    for (const auto& box : r.h.Boxes()) {
      EXPECT_EQ(box.text, strText);
      EXPECT_EQ(box.style, c.intStyle);
      EXPECT_EQ(box.title, install_test::kMessageCaption);
    }
    EXPECT_TRUE(std::filesystem::is_directory(r.h.Host(strDir)));
  }
}

TEST(MakePath, IgnoreGivesFalseAndAbortOffersToQuit) {
  {
    SCOPED_TRACE("ignore");
    InstallRig r;
    r.h.driver.Answer(tk::IDIGNORE);
    EXPECT_FALSE(MakePath(r.h.setup, "\\\\server\\share\\App\\"));
    EXPECT_EQ(r.h.Boxes().size(), 1u);
  }
  {
    SCOPED_TRACE("abort, quitting declined, then ignore");
    InstallRig r;
    // Abort raises the question whether to quit. No leads back to another attempt, which fails on
    // the same path and shows the first box again, so the third box has the text of the first;
    // Ignore then ends the loop.
    r.h.driver.Answer(tk::IDABORT).Answer(tk::IDNO).Answer(tk::IDIGNORE);
    EXPECT_FALSE(MakePath(r.h.setup, "\\\\server\\share\\App\\"));
    ASSERT_EQ(r.h.Boxes().size(), 3u);
    EXPECT_EQ(r.h.Boxes()[2].text, r.h.Boxes()[0].text);
  }
  {
    SCOPED_TRACE("cancel, quitting confirmed");
    InstallRig r;
    r.h.driver.Answer(tk::IDCANCEL).Answer(tk::IDYES).Answer(tk::IDOK);
    // Quitting leaves MakePath as an exception, so the line after the call is reached only if the
    // installation was not ended. Cancel, offered here in place of Abort, takes the same way out.
    try {
      MakePath(r.h.setup, "\\\\server\\share\\App\\", false);
      ADD_FAILURE() << "the installation went on";
    } catch (const common::SetupExit& e) {
      EXPECT_EQ(e.Code(), common::kExitUserAborted);
    }
  }
}

}  // namespace
}  // namespace install
