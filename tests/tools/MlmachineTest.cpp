// mlmachine as a user runs it: a process with arguments, its output and its exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

// A status below 0 means that no exit status was obtained; out and err are then left empty.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class Mlmachine : public ::testing::Test {
 protected:
  Result Run(std::vector<std::string> args) {
    std::vector<std::string> full = {"--prefix", (dir_.Path() / "prefix").string()};
    full.insert(full.end(), args.begin(), args.end());
    return RunWith(full, std::nullopt);
  }

  // Without --prefix, in the environment given (NAME=value items).
  Result RunIn(std::vector<std::string> args, std::vector<std::string> environment) {
    return RunWith(args, std::move(environment));
  }

  // An empty list is not the same as nullopt: it runs the program with no variables at all, which
  // the case without WINEPREFIX and HOME depends on.
  Result RunWith(const std::vector<std::string>& args, std::optional<std::vector<std::string>> environment) {
    std::vector<std::string> full = {MLMACHINE_PATH};
    full.insert(full.end(), args.begin(), args.end());
    auto outPath = dir_.Path() / "out";
    auto errPath = dir_.Path() / "err";
    testsupport::RunOptions options;
    options.environment = std::move(environment);
    options.out = testsupport::Sink::File;
    options.outFile = outPath;
    options.err = testsupport::Sink::File;
    options.errFile = errPath;
    Result r;
    r.status = testsupport::Execute(full, options).exitCode;
    // The files may be missing or still hold an earlier run's text, so they are not read.
    if (r.status < 0) return r;
    // Read at once into strings, because the next run writes to the same two paths.
    r.out = testsupport::ReadFile(outPath);
    r.err = testsupport::ReadFile(errPath);
    return r;
  }

  testsupport::TempDir dir_;
};

TEST_F(Mlmachine, InitDrivesAndAKeyOfTheNewPrefix) {
  auto init = Run({"init"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(Run({"init"}).out.find("prefix exists"), 0u);

  auto drives = Run({"drives"});
  EXPECT_EQ(drives.status, 0);
  EXPECT_NE(drives.out.find("C:  fixed"), std::string::npos) << drives.out;

  auto query = Run({"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"});
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("ProgramFilesDir    REG_SZ    C:\\Program Files"), std::string::npos) << query.out;

  // The name is typed in another case than the directory has, and the answer must give the
  // directory's own spelling.
  auto path = Run({"path", "c:\\PROGRAM FILES"});
  EXPECT_EQ(path.status, 0) << path.err;
  EXPECT_NE(path.out.find("drive_c/Program Files"), std::string::npos) << path.out;
}

TEST_F(Mlmachine, WithoutPrefixOptionTheEnvironmentChoosesThePrefix) {
  const std::string top = dir_.Path().string();
  // The cases share one temporary directory but name different prefixes, so a prefix made by one
  // cannot pass for another's.
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    int status;
    std::string madePrefix;  // empty: none
  } cases[] = {
      {"WINEPREFIX first", {"WINEPREFIX=" + top + "/wp", "HOME=" + top + "/home"}, 0, top + "/wp"},
      {"an empty WINEPREFIX is unset", {"WINEPREFIX=", "HOME=" + top + "/home"}, 0, top + "/home/.wine"},
      {"neither", {}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // RunIn is used because Run would add --prefix and so take the choice away from the
    // environment.
    const Result r = RunIn({"init"}, c.environment);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.madePrefix.empty()) {
      EXPECT_NE(r.err.find("neither WINEPREFIX nor HOME is set"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(c.madePrefix) / "system.reg")) << r.out;
    }
  }
}

TEST_F(Mlmachine, SetQueryDeleteRoundTrip) {
  ASSERT_EQ(Run({"init"}).status, 0);
  struct Case {
    const char* type;
    const char* data;
    const char* shown;
  };
  // What is shown can differ from what is typed: 42 is 2 * 16 + 10, hence 0x2a, and the binary
  // bytes lose their commas and turn to capitals. In REG_MULTI_SZ the separator is a backslash and
  // a zero typed as text, not a NUL byte.
  const Case cases[] = {
      {"REG_SZ", "C:\\a \"b\" [c]", "C:\\a \"b\" [c]"},
      {"REG_EXPAND_SZ", "%WINDIR%\\x", "%WINDIR%\\x"},
      {"REG_DWORD", "42", "0x2a"},
      {"REG_BINARY", "01,ff,10", "01FF10"},
      {"REG_MULTI_SZ", "one\\0two", "one\\0two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Every case writes the same value V, so from the second on the type must be replaced along
    // with the data.
    ASSERT_EQ(Run({"reg", "set", "HKCU\\Software\\Melodora Test", "V", c.type, c.data}).status, 0);
    auto q = Run({"reg", "query", "HKCU\\Software\\Melodora Test", "V"});
    EXPECT_EQ(q.status, 0);
    EXPECT_NE(q.out.find(std::string("V    ") + c.type + "    " + c.shown + "\n"), std::string::npos) << q.out;
  }
  EXPECT_EQ(Run({"reg", "delete", "HKCU\\Software\\Melodora Test", "V"}).status, 0);
  EXPECT_EQ(Run({"reg", "query", "HKCU\\Software\\Melodora Test", "V"}).status, 1);
  // The key has a branch two levels deep below it when it is deleted, so the delete must cope with
  // a key that is not empty.
  ASSERT_EQ(Run({"reg", "set", "HKCU\\Software\\Melodora Test\\Sub\\Deeper", "@", "REG_SZ", "x"}).status, 0);
  EXPECT_EQ(Run({"reg", "delete", "HKCU\\Software\\Melodora Test"}).status, 0);
  EXPECT_EQ(Run({"reg", "query", "HKCU\\Software\\Melodora Test"}).status, 1);
}

TEST_F(Mlmachine, BadInputIsNamedAndFails) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // These run before init, since drives has to meet a missing prefix.
  const std::vector<Case> cases = {
      {{"drives"}, 3, "is not a Wine prefix"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"--bogus", "drives"}, 2, "unknown option"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  ASSERT_EQ(Run({"init"}).status, 0);
  // With a prefix in place, the failure has to come from the arguments. Status 2 marks input that
  // is malformed or not allowed, 1 a well-formed key that is not there. 12abc must be refused as a
  // whole, not read as 12.
  const std::vector<Case> onPrefix = {
      {{"reg", "query", "HKXX\\Software"}, 2, "is not a registry key"},
      {{"reg", "set", "HKCU\\Software\\T", "V", "REG_DWORD", "12abc"}, 2, "is not valid data"},
      {{"reg", "set", "HKCU\\Software\\T", "V", "REG_FOO", "1"}, 2, "is not one of"},
      {{"reg", "query", "HKCU\\Software\\Missing"}, 1, "no key"},
      {{"path", "C:\\a|b"}, 2, "not a valid Windows path"},
      {{"reg", "delete", "HKLM"}, 2, "root key"},
  };
  for (const auto& c : onPrefix) {
    auto r = Run(c.args);
    // Each row here has at least two arguments; the table above has rows of one, so there only
    // args[0] can be used.
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(Mlmachine, HelpDescribesEveryCommand) {
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"init", "drives", "path", "reg query", "reg set", "reg delete", "exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(Mlmachine, AQueryReadsOnlyTheHiveItsKeyLivesIn) {
  ASSERT_EQ(Run({"init"}).status, 0);
  ASSERT_EQ(Run({"reg", "set", "HKCU\\Software\\Melodora", "Dir", "REG_SZ", "C:\\Apps"}).status, 0);
  const auto before = Run({"reg", "query", "HKCU\\Software\\Melodora"});
  ASSERT_EQ(before.status, 0) << before.err;
  // With the machine's hive damaged, the user's keys still answer, the same as before; the machine's do not.
  std::ofstream(dir_.Path() / "prefix" / "system.reg") << "not a hive\n";
  // Wine keeps HKCU in user.reg, which is intact, and HKLM in system.reg; a query that had to
  // parse both would fail here.
  const auto after = Run({"reg", "query", "HKCU\\Software\\Melodora"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  // The error must name the file and the line where reading stopped, and the status is the one
  // that drives gives for a missing prefix.
  const auto machine = Run({"reg", "query", "HKLM\\Software"});
  EXPECT_EQ(machine.status, 3);
  EXPECT_NE(machine.err.find("system.reg:1: "), std::string::npos) << machine.err;
}

}  // namespace
