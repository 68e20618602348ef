// Path resolution: Windows paths to host paths, case and short names, changes made beside the machine.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/MachineTests.h"

namespace platform::kernel {
namespace {

using namespace machine_tests;

bool IsBelow(const fs::path& p, const fs::path& dir) {
  auto rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

INSTANTIATE_TEST_SUITE_P(Machines, Paths, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Watched" : "Unwatched"; });

TEST_P(Paths, ResolveMatchesRealEntriesAndStaysInsideTheDrive) {
  const std::string pf = ShortNameFor("Program Files");
  struct Case {
    std::string path;
    Existence mode;
    LONG error;
    std::string host;  // below drive_c; "" when not checked
    bool exists;
  };
  const Case cases[] = {
      {"C:\\program files\\MELODORA\\data\\NOTES.TXT", Existence::Existing, ERROR_SUCCESS,
       "Program Files/Melodora/Data/notes.txt", true},
      {"c:/Program Files//Melodora/", Existence::Existing, ERROR_SUCCESS, "Program Files/Melodora", true},
      {"C:\\" + pf + "\\Melodora\\Data", Existence::Existing, ERROR_SUCCESS, "Program Files/Melodora/Data", true},
      {"C:\\" + text::ToUpper(pf) + "\\MELODORA\\" + ShortNameFor("notes long name.text"), Existence::Existing,
       ERROR_SUCCESS, "Program Files/Melodora/notes long name.text", true},
      {"C:\\Program Files\\Melodora\\missing.txt", Existence::Existing, ERROR_FILE_NOT_FOUND, "", false},
      {"C:\\Program Files\\Melodora\\missing.txt", Existence::ParentExists, ERROR_SUCCESS,
       "Program Files/Melodora/missing.txt", false},
      {"C:\\nope\\x.txt", Existence::Existing, ERROR_PATH_NOT_FOUND, "", false},
      {"C:\\nope\\x.txt", Existence::ParentExists, ERROR_PATH_NOT_FOUND, "", false},
      {"C:\\nope\\deeper\\x.txt", Existence::Any, ERROR_SUCCESS, "nope/deeper/x.txt", false},
      {"C:\\PROGRAM FILES\\new dir\\sub", Existence::Any, ERROR_SUCCESS, "Program Files/new dir/sub", false},
      {"C:\\MixedCase\\File.TXT\\x", Existence::Any, ERROR_PATH_NOT_FOUND, "", false},
      {"C:\\..\\..\\..\\etc\\passwd", Existence::Any, ERROR_SUCCESS, "etc/passwd", false},
      {"C:\\..\\system.reg", Existence::Existing, ERROR_FILE_NOT_FOUND, "", false},
      {"Q:\\x", Existence::Any, ERROR_INVALID_DRIVE, "", false},
      {"\\\\server\\share\\x", Existence::Any, ERROR_BAD_NETPATH, "", false},
      {"C:\\a<b", Existence::Any, ERROR_INVALID_NAME, "", false},
  };
  for (const Case& c : cases) {
    Resolution r = t.M().Resolve(c.path, c.mode);
    EXPECT_EQ(r.error, c.error) << c.path;
    if (!c.host.empty()) {
      EXPECT_EQ(r.host, t.C() / c.host) << c.path;
      EXPECT_EQ(r.exists, c.exists) << c.path;
    }
    if (r.ok()) {
      EXPECT_TRUE(IsBelow(r.host, t.C())) << c.path << " -> " << r.host;
    }
  }
}

// A large directory: names are found in any case among thousands, the first in sorted order wins among names
// equal but for case, names made through the machine are found at once, and deleted ones are not.
TEST_P(Paths, NamesOfALargeDirectoryAreFoundInAnyCase) {
  const fs::path big = t.C() / "Big";
  fs::create_directories(big);
  for (int i = 0; i < 3000; ++i) WriteFile(big / ("Name" + std::to_string(i) + ".Dat"), "");
  WriteFile(big / "twin.txt", "");
  WriteFile(big / "TWIN.txt", "");
  struct Case {
    const char* asked;
    const char* found;  // nullptr: missing
  };
  const Case cases[] = {
      {"C:\\big\\NAME0.DAT", "Name0.Dat"},
      {"C:\\BIG\\name2999.dat", "Name2999.Dat"},
      {"C:\\Big\\Name3000.Dat", nullptr},
      {"C:\\Big\\Twin.TXT", "TWIN.txt"},
  };
  for (const Case& c : cases) {
    Resolution r = t.M().Resolve(c.asked, Existence::Any);
    ASSERT_TRUE(r.ok()) << c.asked;
    EXPECT_EQ(r.exists, c.found != nullptr) << c.asked;
    if (c.found) {
      EXPECT_EQ(r.host, big / c.found) << c.asked;
    }
  }
  // Made through the machine after a miss, then asked for in another case.
  Resolution made = t.M().Resolve("C:\\Big\\Fresh.Dat", Existence::ParentExists);
  ASSERT_TRUE(made.ok());
  WriteFile(made.host, "");
  EXPECT_EQ(t.M().Resolve("C:\\BIG\\FRESH.DAT", Existence::Existing).host, big / "Fresh.Dat");
  fs::remove(big / "TWIN.txt");
  EXPECT_EQ(t.M().Resolve("C:\\Big\\Twin.TXT", Existence::Existing).host, big / "twin.txt");
  fs::remove(big / "Name7.Dat");
  EXPECT_EQ(t.M().Resolve("C:\\Big\\NAME7.DAT", Existence::Existing).error, ERROR_FILE_NOT_FOUND);

  // Made beside the machine, in a directory that has just changed: seen at once, in any case, where the
  // directory is watched (without a watch, a large directory is read again only a second after it last was).
  EXPECT_FALSE(t.M().Resolve("C:\\Big\\Another.Dat", Existence::Existing).ok());
  WriteFile(big / "Other.Dat", "");
  if (Watched()) {
    EXPECT_EQ(t.M().Resolve("C:\\BIG\\OTHER.DAT", Existence::Existing).host, big / "Other.Dat");
  }
  EXPECT_EQ(t.M().Resolve("C:\\Big\\Other.Dat", Existence::Existing).host, big / "Other.Dat");  // as written
  // The directory replaced as a whole under the same path.
  fs::rename(big, t.C() / "Big.old");
  fs::create_directories(big);
  WriteFile(big / "Only.Dat", "");
  EXPECT_EQ(t.M().Resolve("C:\\Big\\NAME0.DAT", Existence::Existing).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(t.M().Resolve("C:\\Big\\ONLY.DAT", Existence::Existing).host, big / "Only.Dat");
}

// What a lookup saw of a path is kept between lookups; every change another program makes to the path, or to
// any directory on its way (also above the drive's root), is seen by the next lookup.
TEST_P(Paths, ChangesBesideTheMachineAreSeenByTheNextLookup) {
  const fs::path d = t.root / "media";
  auto size = [&](const char* path) -> std::optional<off_t> {
    Resolution r = t.M().Resolve(path, Existence::Existing);
    if (!r.ok()) return std::nullopt;
    if (r.status) return r.status->st_size;
    struct stat st {};
    return ::stat(r.host.c_str(), &st) == 0 ? std::optional<off_t>(st.st_size) : std::nullopt;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* path;
    std::optional<off_t> before;
    std::optional<off_t> after;
  };
  const Case cases[] = {
      {"a file grows", [&] { WriteFile(d / "grow" / "f.dat", "1234"); }, "D:\\grow\\f.dat", 1, 4},
      {"a missing file is made", [&] { WriteFile(d / "make" / "f.dat", "12"); }, "D:\\make\\f.dat", std::nullopt, 2},
      {"a file is deleted", [&] { fs::remove(d / "del" / "f.dat"); }, "D:\\del\\f.dat", 1, std::nullopt},
      {"another program grows a file",
       [&] {
         // Its report reaches this process while it waits for the program, not through a call of its own.
         const std::string target = (d / "spawn" / "f.dat").string();
         std::vector<char*> argv = {const_cast<char*>("truncate"), const_cast<char*>("-s"), const_cast<char*>("9"),
                                    const_cast<char*>(target.c_str()), nullptr};
         pid_t pid = 0;
         ASSERT_EQ(::posix_spawnp(&pid, "truncate", nullptr, nullptr, argv.data(), environ), 0);
         int status = 0;
         ASSERT_EQ(::waitpid(pid, &status, 0), pid);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       "D:\\spawn\\f.dat", 1, 9},
      {"a file kept again after this program's own writes another program grows",
       [&] {
         // Writes of this program forget the file, its directory's watch stops reporting writes, and the next
         // lookup keeps the file again: the watch must report writes once more.
         WriteFile(d / "own" / "f.dat", "12");
         ASSERT_EQ(size("D:\\own\\f.dat"), 2);
         ASSERT_EQ(size("D:\\own\\f.dat"), 2);
         const std::string target = (d / "own" / "f.dat").string();
         std::vector<char*> argv = {const_cast<char*>("truncate"), const_cast<char*>("-s"), const_cast<char*>("9"),
                                    const_cast<char*>(target.c_str()), nullptr};
         pid_t pid = 0;
         ASSERT_EQ(::posix_spawnp(&pid, "truncate", nullptr, nullptr, argv.data(), environ), 0);
         int status = 0;
         ASSERT_EQ(::waitpid(pid, &status, 0), pid);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       "D:\\own\\f.dat", 1, 9},
      {"a file is renamed over",
       [&] {
         WriteFile(d / "over" / "new.dat", "123");
         fs::rename(d / "over" / "new.dat", d / "over" / "f.dat");
       },
       "D:\\over\\f.dat", 1, 3},
      {"its directory is replaced",
       [&] {
         fs::rename(d / "dir", d / "dir.old");
         WriteFile(d / "dir" / "f.dat", "12345");
       },
       "D:\\dir\\f.dat", 1, 5},
      {"a directory on the way becomes a link",
       [&] {
         WriteFile(t.root / "elsewhere" / "f.dat", "123456");
         fs::rename(d / "link", d / "link.old");
         fs::create_directory_symlink(t.root / "elsewhere", d / "link");
       },
       "D:\\link\\f.dat", 1, 6},
      {"a file with a second link changes through it", [&] { WriteFile(t.root / "second.dat", "1234567"); },
       "D:\\twin\\f.dat", 1, 7},
      {"the name is made in another case", [&] { WriteFile(d / "make" / "f.dat", "123"); }, "D:\\make\\F.DAT",
       std::nullopt, 3},
      {"the current directory changes",
       [&] {
         WriteFile(d / "cwd2" / "f.dat", "1234");
         ASSERT_EQ(t.M().SetDriveDirectory("D:\\cwd2"), ERROR_SUCCESS);
       },
       "D:f.dat", 1, 4},
      {"the drive's own directory is replaced",
       [&] {
         fs::rename(d, t.root / "media.old");
         WriteFile(d / "root" / "f.dat", "12345678");
       },
       "D:\\root\\f.dat", 1, 8},
  };
  for (const Case& c : cases) {
    for (const char* dir : {"grow", "spawn", "own", "del", "over", "dir", "link", "twin", "root"}) {
      if (!fs::exists(d / dir / "f.dat")) WriteFile(d / dir / "f.dat", "1");
    }
    fs::create_directories(d / "make");
    WriteFile(d / "cwd1" / "f.dat", "1");
    ASSERT_EQ(t.M().SetDriveDirectory("D:\\cwd1"), ERROR_SUCCESS);
    if (fs::exists(t.root / "second.dat")) fs::remove(t.root / "second.dat");
    fs::create_hard_link(d / "twin" / "f.dat", t.root / "second.dat");
    EXPECT_EQ(size(c.path), c.before) << c.name;
    EXPECT_EQ(size(c.path), c.before) << c.name;  // the second answer is the one kept
    c.change();
    EXPECT_EQ(size(c.path), c.after) << c.name;
    for (const fs::path& old : {d / "dir.old", d / "link.old", t.root / "media.old"}) fs::remove_all(old);
    if (fs::is_symlink(d / "link")) fs::remove(d / "link");
    fs::remove(d / "make" / "f.dat");
    if (fs::exists(d / "twin")) fs::remove_all(d / "twin");
  }
  // A directory's status as a lookup hands it out: its times are the real ones whenever they are said to be.
  fs::create_directories(d / "times");
  for (int i = 0; i < 3; ++i) {
    Resolution r = t.M().Resolve("D:\\times", Existence::Existing);
    ASSERT_TRUE(r.ok() && r.status);
    EXPECT_TRUE(S_ISDIR(r.status->st_mode));
    struct stat real {};
    ASSERT_EQ(::stat((d / "times").c_str(), &real), 0);
    if (r.statusTimesCurrent) {
      EXPECT_EQ(r.status->st_mtim.tv_sec, real.st_mtim.tv_sec) << i;
      EXPECT_EQ(r.status->st_mtim.tv_nsec, real.st_mtim.tv_nsec) << i;
    }
    WriteFile(d / "times" / ("made" + std::to_string(i)), "");
  }
}

TEST_P(Paths, DotDotNeverClimbsOutOfAMappedDrive) {
  for (const char* p : {"D:\\..\\secret.txt", "D:\\disk1\\..\\..\\secret.txt", "D:/../../secret.txt"}) {
    Resolution r = t.M().Resolve(p, Existence::Existing);
    EXPECT_EQ(r.error, ERROR_FILE_NOT_FOUND) << p;
    Resolution any = t.M().Resolve(p, Existence::Any);
    ASSERT_TRUE(any.ok()) << p;
    EXPECT_EQ(any.host, t.root / "media" / "secret.txt") << p;
  }
}

TEST_P(Paths, ADriveWhoseRootIsGoneIsNotReady) {
  fs::create_directories(t.root / "gone");
  t.M().MapDrive('R', t.root / "gone", DRIVE_REMOVABLE);
  fs::remove(t.root / "gone");
  EXPECT_EQ(t.M().Resolve("R:\\x", Existence::Any).error, ERROR_NOT_READY);
  EXPECT_EQ(t.M().GetDriveTypeA("R:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_P(Paths, HostPathsMapBackToWindowsPaths) {
  EXPECT_EQ(t.M().WindowsPathFor(t.C() / "Program Files" / "Melodora"), "C:\\Program Files\\Melodora");
  EXPECT_EQ(t.M().WindowsPathFor(t.root / "media" / "disk1"), "D:\\disk1");
  EXPECT_EQ(t.M().WindowsPathFor(t.C()), "C:\\");
}

}  // namespace
}  // namespace platform::kernel
