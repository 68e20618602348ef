/*
 * Checks how a machine built on a temporary prefix turns Windows calls into host actions: finding
 * paths, drives, current directories, environment, disk sizes, the reported version and starting
 * programs. Most tests share one pattern, a table of cases run against a TestMachine, whose M() is
 * the machine and whose C() is the host directory of drive C. Many of them also change files,
 * links or registry values behind or between calls, because the machine keeps results between
 * lookups and must not answer from outdated ones. The Paths tests run twice, with directory
 * watching and without. Where a test saves the registry and opens the prefix again, the order
 * matters, since it shows what is kept on disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/TestMachine.h"

namespace platform::kernel {
namespace {

using namespace platform::registry;
using testing_support::ReadFile;
using testing_support::TestMachine;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// The stored size counts the NUL, as the registry's string types expect. A failed ASSERT leaves
// this helper alone, so the calling test goes on and reports its own mismatches as well.
void SetString(Registry& reg, HKEY root, const char* path, const char* name, const std::string& value,
               DWORD type = REG_SZ) {
  HKEY key = 0;
  ASSERT_EQ(reg.RegCreateKeyA(root, path, &key), ERROR_SUCCESS);
  ASSERT_EQ(reg.RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  reg.RegCloseKey(key);
}

// Works on the text of the paths and does not touch the disk, so it also judges files that do not
// exist. Against /a/c, the path /a/c/x gives "x" and is below, while /a/x gives "../x" and is not.
// The directory itself gives "." and counts as below.
bool IsBelow(const fs::path& p, const fs::path& dir) {
  auto rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// Every lookup test runs on a machine that watches directories and on one that does not (as on a host out of
// watches), whose caches take their other, slower way of staying current.
class Paths : public ::testing::TestWithParam<bool> {
 protected:
  bool Watched() const { return GetParam(); }
  void SetUp() override {
    WriteFile(t.C() / "Program Files" / "Melodora" / "Data" / "notes.txt", "n");
    WriteFile(t.C() / "Program Files" / "Melodora" / "notes long name.text", "l");
    WriteFile(t.C() / "MixedCase" / "File.TXT", "f");
    // This file sits beside "media", the root of drive D. A ".." that climbed out of the drive
    // would find it, which the test on mapped drives relies on.
    WriteFile(t.root / "secret.txt", "outside every drive");
    fs::create_directories(t.root / "media" / "disk1");
    t.M().MapDrive('D', t.root / "media");
  }
  TestMachine t{Arch::Win32, "machine", GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Machines, Paths, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Watched" : "Unwatched"; });

// The table pairs spellings of a path with how much of it must exist. Existing wants the whole
// path, ParentExists lets the last name be missing, and Any lets several be.
TEST_P(Paths, ResolveMatchesRealEntriesAndStaysInsideTheDrive) {
  // The short name comes from the machine's own function, so the table does not depend on how such
  // names are formed.
  const std::string pf = ShortNameFor("Program Files");
  struct Case {
    std::string path;
    Existence mode;
    LONG error;
    std::string host;  // below drive_c; "" when not checked
    bool exists;
  };
  // Parts that exist take the spelling on disk and the rest keeps the one asked for: "PROGRAM
  // FILES\new dir\sub" becomes "Program Files/new dir/sub". A missing last name is "file not
  // found", a missing directory before it "path not found". Even Any refuses a path that goes
  // through a file, as File.TXT\x does. Extra ".." parts stop at the root, so the passwd path ends
  // at drive_c/etc/passwd.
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
    // Checked for each success on its own, so a result outside drive_c fails even in a row that
    // names no host path.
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
  // Names run from Name0 to Name2999, so Name3000 in the table is the first one missing.
  for (int i = 0; i < 3000; ++i) WriteFile(big / ("Name" + std::to_string(i) + ".Dat"), "");
  WriteFile(big / "twin.txt", "");
  // Capitals come before small letters in byte order, so TWIN.txt is first and answers for
  // "Twin.TXT", which matches neither file exactly.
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
    // Any succeeds for a missing file too, so the exists flag is what separates the rows.
    Resolution r = t.M().Resolve(c.asked, Existence::Any);
    ASSERT_TRUE(r.ok()) << c.asked;
    EXPECT_EQ(r.exists, c.found != nullptr) << c.asked;
    if (c.found) {
      EXPECT_EQ(r.host, big / c.found) << c.asked;
    }
  }
  // Made through the machine after a miss, then asked for in another case.
  Resolution made = t.M().Resolve("C:\\Big\\Fresh.Dat", Existence::ParentExists);
  // Nothing has been created yet: the lookup returned the host path to use, in the spelling asked
  // for. The test then writes the file there itself.
  ASSERT_TRUE(made.ok());
  WriteFile(made.host, "");
  EXPECT_EQ(t.M().Resolve("C:\\BIG\\FRESH.DAT", Existence::Existing).host, big / "Fresh.Dat");
  // The answer for "Twin.TXT" was TWIN.txt a moment ago. With that file gone, the remaining twin
  // has to take its place and the kept answer must be dropped.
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
  // Asked for in its exact spelling, the file must be found on both kinds of machine, even where
  // the list of names is not yet read again.
  EXPECT_EQ(t.M().Resolve("C:\\Big\\Other.Dat", Existence::Existing).host, big / "Other.Dat");  // as written
  // The directory replaced as a whole under the same path.
  fs::rename(big, t.C() / "Big.old");
  // The path is the same but the directory behind it is another one, so names remembered for the
  // old one must no longer be found.
  fs::create_directories(big);
  WriteFile(big / "Only.Dat", "");
  EXPECT_EQ(t.M().Resolve("C:\\Big\\NAME0.DAT", Existence::Existing).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(t.M().Resolve("C:\\Big\\ONLY.DAT", Existence::Existing).host, big / "Only.Dat");
}

// What a lookup saw of a path is kept between lookups; every change another program makes to the path, or to
// any directory on its way (also above the drive's root), is seen by the next lookup.
TEST_P(Paths, ChangesBesideTheMachineAreSeenByTheNextLookup) {
  const fs::path d = t.root / "media";
  // Gives the file's size as the lookup knows it, or nullopt when the lookup fails. The status
  // handed out with the result is preferred over a new stat, so an outdated status shows up as a
  // wrong size.
  auto size = [&](const char* path) -> std::optional<off_t> {
    Resolution r = t.M().Resolve(path, Existence::Existing);
    if (!r.ok()) return std::nullopt;
    if (r.status) return r.status->st_size;
    struct stat st {};
    return ::stat(r.host.c_str(), &st) == 0 ? std::optional<off_t>(st.st_size) : std::nullopt;
  };
  // Sizes serve as fingerprints: before is what the lookup must report first, after what it must
  // report once change has run, and nullopt stands for a missing file. Growing "1" to "1234" is 1,
  // then 4.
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
         // posix_spawnp takes pointers to non-const characters but does not write through them,
         // hence the casts. The command is "truncate -s 9" on the file, which yields the size 9
         // expected below.
         std::vector<char*> argv = {const_cast<char*>("truncate"), const_cast<char*>("-s"), const_cast<char*>("9"),
                                    const_cast<char*>(target.c_str()), nullptr};
         pid_t pid = 0;
         ASSERT_EQ(::posix_spawnp(&pid, "truncate", nullptr, nullptr, argv.data(), environ), 0);
         int status = 0;
         ASSERT_EQ(::waitpid(pid, &status, 0), pid);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       "D:\\spawn\\f.dat", 1, 9},
      {"a file is renamed over",
       [&] {
         // The path stays valid throughout, but after the rename it leads to a different file, so
         // knowing the old file's state is not enough.
         WriteFile(d / "over" / "new.dat", "123");
         fs::rename(d / "over" / "new.dat", d / "over" / "f.dat");
       },
       "D:\\over\\f.dat", 1, 3},
      {"its directory is replaced",
       [&] {
         // f.dat itself is not touched; its parent is moved away and a new one made in its place.
         fs::rename(d / "dir", d / "dir.old");
         WriteFile(d / "dir" / "f.dat", "12345");
       },
       "D:\\dir\\f.dat", 1, 5},
      {"a directory on the way becomes a link",
       [&] {
         // The file's new home lies outside the drive's own tree, so a change in a directory on
         // the way decides the answer.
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
         // "D:f.dat" has no leading backslash and is taken from the drive's current directory. The
         // same text means cwd1\f.dat before and cwd2\f.dat after, so an answer cannot be kept by
         // the text alone.
         WriteFile(d / "cwd2" / "f.dat", "1234");
         ASSERT_EQ(t.M().SetDriveDirectory("D:\\cwd2"), ERROR_SUCCESS);
       },
       "D:f.dat", 1, 4},
      {"the drive's own directory is replaced",
       [&] {
         // The change happens above the drive's root: "media" is moved away and WriteFile makes a
         // new one under the same name, to which D: still points.
         fs::rename(d, t.root / "media.old");
         WriteFile(d / "root" / "f.dat", "12345678");
       },
       "D:\\root\\f.dat", 1, 8},
  };
  for (const Case& c : cases) {
    // Puts back what earlier rows moved or deleted. A file still present keeps its size, which
    // does no harm because no two rows that begin at size 1 use the same directory.
    for (const char* dir : {"grow", "spawn", "del", "over", "dir", "link", "twin", "root"}) {
      if (!fs::exists(d / dir / "f.dat")) WriteFile(d / dir / "f.dat", "1");
    }
    fs::create_directories(d / "make");
    WriteFile(d / "cwd1" / "f.dat", "1");
    // Set again for each row, so the one that moves to cwd2 starts from cwd1.
    ASSERT_EQ(t.M().SetDriveDirectory("D:\\cwd1"), ERROR_SUCCESS);
    // Creating a hard link fails if the name exists, so the old one goes first. second.dat and
    // D:\twin\f.dat are then one file with two names, and the second name lies outside the drive.
    if (fs::exists(t.root / "second.dat")) fs::remove(t.root / "second.dat");
    fs::create_hard_link(d / "twin" / "f.dat", t.root / "second.dat");
    EXPECT_EQ(size(c.path), c.before) << c.name;
    EXPECT_EQ(size(c.path), c.before) << c.name;  // the second answer is the one kept
    c.change();
    EXPECT_EQ(size(c.path), c.after) << c.name;
    // The renamed originals must go, or a later rename to the same name would meet a directory
    // with files in it.
    for (const fs::path& old : {d / "dir.old", d / "link.old", t.root / "media.old"}) fs::remove_all(old);
    // Removes the link and not its target, so the next row gets a real directory here again.
    if (fs::is_symlink(d / "link")) fs::remove(d / "link");
    // Two rows expect this file to be missing at first.
    fs::remove(d / "make" / "f.dat");
    // The whole directory goes so that the next row starts with a fresh one-byte file and not the
    // one shared with second.dat.
    if (fs::exists(d / "twin")) fs::remove_all(d / "twin");
  }
  // A directory's status as a lookup hands it out: its times are the real ones whenever they are said to be.
  fs::create_directories(d / "times");
  // The first round asks about a new directory; the later ones ask after a file was added to it,
  // when a status kept from before would carry old times.
  for (int i = 0; i < 3; ++i) {
    Resolution r = t.M().Resolve("D:\\times", Existence::Existing);
    ASSERT_TRUE(r.ok() && r.status);
    EXPECT_TRUE(S_ISDIR(r.status->st_mode));
    struct stat real {};
    ASSERT_EQ(::stat((d / "times").c_str(), &real), 0);
    // A result may hold older times if it says so, and those are not compared. When the flag is
    // set they must match down to the nanosecond.
    if (r.statusTimesCurrent) {
      EXPECT_EQ(r.status->st_mtim.tv_sec, real.st_mtim.tv_sec) << i;
      EXPECT_EQ(r.status->st_mtim.tv_nsec, real.st_mtim.tv_nsec) << i;
    }
    // Adding an entry changes the directory's modification time, which prepares the next round.
    WriteFile(d / "times" / ("made" + std::to_string(i)), "");
  }
}

// A ".." at the root has nowhere to go and is dropped: D:\disk1\..\..\secret.txt becomes
// D:\secret.txt, which is media/secret.txt on the host. The real secret.txt is one level higher,
// so Existing reports it missing and Any shows where the path led.
TEST_P(Paths, DotDotNeverClimbsOutOfAMappedDrive) {
  for (const char* p : {"D:\\..\\secret.txt", "D:\\disk1\\..\\..\\secret.txt", "D:/../../secret.txt"}) {
    Resolution r = t.M().Resolve(p, Existence::Existing);
    EXPECT_EQ(r.error, ERROR_FILE_NOT_FOUND) << p;
    Resolution any = t.M().Resolve(p, Existence::Any);
    ASSERT_TRUE(any.ok()) << p;
    EXPECT_EQ(any.host, t.root / "media" / "secret.txt") << p;
  }
}

// The directory is deleted after mapping, so the drive letter is still linked but leads nowhere.
// That differs from an unknown letter, which gives ERROR_INVALID_DRIVE.
TEST_P(Paths, ADriveWhoseRootIsGoneIsNotReady) {
  fs::create_directories(t.root / "gone");
  t.M().MapDrive('R', t.root / "gone", DRIVE_REMOVABLE);
  fs::remove(t.root / "gone");
  EXPECT_EQ(t.M().Resolve("R:\\x", Existence::Any).error, ERROR_NOT_READY);
  EXPECT_EQ(t.M().GetDriveTypeA("R:\\"), DRIVE_NO_ROOT_DIR);
}

// The long form takes its spelling from the disk, whatever case was asked. The returned count
// leaves out the NUL when the text fits and includes it when it does not.
TEST_P(Paths, ShortAndLongFormsBothWays) {
  const std::string longPath = "C:\\Program Files\\Melodora\\notes long name.text";
  const std::string shortPath =
      "C:\\" + ShortNameFor("Program Files") + "\\Melodora\\" + ShortNameFor("notes long name.text");
  char buf[300];
  DWORD n = t.M().GetShortPathNameA("c:\\PROGRAM FILES\\melodora\\NOTES LONG NAME.TEXT", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), shortPath);
  EXPECT_EQ(n, shortPath.size());
  n = t.M().GetLongPathNameA(shortPath.c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf), longPath);
  EXPECT_EQ(n, longPath.size());
  // A directory keeps its trailing backslash.
  EXPECT_EQ(t.M().LongPath("C:\\program files\\"), "C:\\Program Files\\");
  // Too small: the size needed, with the NUL.
  EXPECT_EQ(t.M().GetShortPathNameA(longPath.c_str(), buf, 5), shortPath.size() + 1);
  // Both need an existing path.
  EXPECT_EQ(t.M().GetShortPathNameA("C:\\Program Files\\none.txt", buf, sizeof buf), 0u);
  EXPECT_EQ(t.M().GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(t.M().GetLongPathNameA("\\\\server\\share\\x", buf, sizeof buf), 0u);
}

// The drive's root keeps its backslash, because "C:" alone would mean the current directory of
// that drive.
TEST_P(Paths, HostPathsMapBackToWindowsPaths) {
  EXPECT_EQ(t.M().WindowsPathFor(t.C() / "Program Files" / "Melodora"), "C:\\Program Files\\Melodora");
  EXPECT_EQ(t.M().WindowsPathFor(t.root / "media" / "disk1"), "D:\\disk1");
  EXPECT_EQ(t.M().WindowsPathFor(t.C()), "C:\\");
}

// On a 64-bit prefix, 32-bit programs reach syswow64 under the name system32. Files must come from
// the one directory while every path handed back in this test still shows the other name.
TEST(Win64, SystemDirectoryIsTheThirtyTwoBitOne) {
  TestMachine t(Arch::Win64);
  WriteFile(t.C() / "windows" / "syswow64" / "msvbvm.dll", "32");
  WriteFile(t.C() / "windows" / "system32" / "msvbvm.dll", "64");
  Resolution r = t.M().Resolve("C:\\WINDOWS\\System32\\msvbvm.dll");
  ASSERT_TRUE(r.ok());
  // The two files differ in content, so this tells which directory was really read.
  EXPECT_EQ(ReadFile(r.host), "32");
  EXPECT_EQ(t.M().LongPath("C:\\windows\\system32\\MSVBVM.DLL"), "C:\\windows\\system32\\msvbvm.dll");
  EXPECT_EQ(t.M().ShortPath("C:\\windows\\system32"), "C:\\windows\\system32");
  char buf[64];
  // "C:\windows\system32" has 19 characters. A buffer of exactly 19 has no room for the NUL, so
  // the later call returns the 20 that would be needed.
  EXPECT_EQ(t.M().GetSystemDirectoryA(buf, sizeof buf), 19u);
  EXPECT_STREQ(buf, "C:\\windows\\system32");
  EXPECT_EQ(t.M().GetSystemDirectoryA(buf, 19), 20u);
  EXPECT_EQ(t.M().GetWindowsDirectoryA(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\windows");
}

// A drive's type takes two things: a link in dosdevices, without which there is no root whatever
// the registry says, and a value under Software\Wine\Drives that names the kind.
TEST(Drives, TypesComeFromTheWineDrivesKey) {
  TestMachine t;
  struct Case {
    char letter;
    const char* value;  // nullptr: no value
    bool linked;
    UINT type;
  };
  const Case cases[] = {
      {'A', "floppy", true, DRIVE_REMOVABLE},   {'D', "cdrom", true, DRIVE_CDROM},
      {'E', "network", true, DRIVE_REMOTE},     {'F', "ramdisk", true, DRIVE_RAMDISK},
      {'G', "hd", true, DRIVE_FIXED},           {'H', nullptr, true, DRIVE_FIXED},
      {'I', "CDROM", true, DRIVE_CDROM},        {'J', "tape", true, DRIVE_FIXED},
      {'Q', nullptr, false, DRIVE_NO_ROOT_DIR}, {'K', "cdrom", false, DRIVE_NO_ROOT_DIR},
  };
  // The values are written through the native view, while the types are asked for with the 32-bit
  // view set. GetDriveTypeA must find them all the same.
  t.M().Reg().SetView(View::Native);
  for (const Case& c : cases) {
    if (c.linked) {
      fs::create_directories(t.root / std::string(1, c.letter));
      // Names in dosdevices are lower case. Adding 32 turns an ASCII capital into its small
      // letter: 'D' is 68 and 'd' is 100, so the link is "d:".
      fs::create_symlink(t.root / std::string(1, c.letter),
                         t.prefix / "dosdevices" / (std::string(1, static_cast<char>(c.letter + 32)) + ":"));
    }
    if (c.value)
      SetString(t.M().Reg(), HKEY_LOCAL_MACHINE, "Software\\Wine\\Drives",
                (std::string(1, static_cast<char>(c.letter + 32)) + ":").c_str(), c.value);
  }
  t.M().Reg().SetView(View::Wow32);
  for (const Case& c : cases) {
    std::string root = std::string(1, c.letter) + ":\\";
    EXPECT_EQ(t.M().GetDriveTypeA(root.c_str()), c.type) << root;
  }
  EXPECT_EQ(t.M().GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(t.M().GetDriveTypeA("c:"), DRIVE_FIXED);
  // Without a path the current drive is meant, which is C here.
  EXPECT_EQ(t.M().GetDriveTypeA(nullptr), DRIVE_FIXED);
  // The question is about roots, so a directory below one is turned down even though it exists.
  EXPECT_EQ(t.M().GetDriveTypeA("C:\\windows\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(t.M().GetDriveTypeA("\\\\server\\share\\"), DRIVE_NO_ROOT_DIR);
}

// A mapping lives in two places: the link in dosdevices gives the target and the registry gives
// the type.
TEST(Drives, MapDriveLinksRecordsAndSurvivesReopening) {
  TestMachine t;
  fs::create_directories(t.root / "cd");
  t.M().MapDrive('m', t.root / "cd", DRIVE_CDROM);
  EXPECT_EQ(t.M().GetDriveTypeA("M:\\"), DRIVE_CDROM);
  EXPECT_EQ(fs::read_symlink(t.prefix / "dosdevices" / "m:"), t.root / "cd");
  // The type has to be saved before the prefix is opened again, since the new machine reads it
  // from the files on disk.
  t.M().SaveRegistry();
  t.Open();
  EXPECT_EQ(t.M().GetDriveTypeA("M:\\"), DRIVE_CDROM);
  std::string letters;
  for (const DriveInfo& d : t.M().ListDrives()) letters += d.letter;
  // M was mapped as 'm' and is listed as a capital, after C.
  EXPECT_EQ(letters, "CM");
  // Mapping again replaces the link; a fixed drive needs no value.
  fs::create_directories(t.root / "hd");
  t.M().MapDrive('M', t.root / "hd", DRIVE_FIXED);
  EXPECT_EQ(t.M().DriveRoot('M'), t.root / "hd");
  EXPECT_EQ(t.M().DriveType('M'), DRIVE_FIXED);
  t.M().UnmapDrive('M');
  EXPECT_EQ(t.M().DriveType('M'), DRIVE_NO_ROOT_DIR);
  // C cannot be mapped to another place, the target must exist, and the name must be a letter.
  // Each refusal is an exception, not an error code.
  EXPECT_THROW(t.M().MapDrive('C', t.root / "hd"), PrefixError);
  EXPECT_THROW(t.M().MapDrive('N', t.root / "missing"), PrefixError);
  EXPECT_THROW(t.M().MapDrive('1', t.root / "hd"), PrefixError);
}

// Drive links the machine did not make itself (another program's, or Wine's) are seen at once, also when the
// links had long been unchanged before, whether the machine watches them or looks at them.
TEST(Drives, LinksChangedBesideTheMachineAreSeen) {
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "unwatched");
    TestMachine t(Arch::Win32, "machine", watched);
    for (const char* d : {"one", "two", "three"}) fs::create_directories(t.root / d);
    t.M().MapDrive('D', t.root / "one");
    const fs::path dosdevices = t.prefix / "dosdevices";
    // An old modification time makes the directory look settled. A cache that looks at times has
    // no reason then to doubt what it read.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dosdevices.c_str(), longAgo, 0), 0);
    EXPECT_EQ(t.M().DriveRoot('D'), t.root / "one");
    EXPECT_EQ(t.M().DriveRoot('E'), std::nullopt);
    // The links are changed directly on the host, so the machine gets no call that would tell it
    // about them.
    fs::remove(dosdevices / "d:");
    fs::create_symlink(t.root / "two", dosdevices / "d:");
    fs::create_symlink(t.root / "three", dosdevices / "e:");
    EXPECT_EQ(t.M().DriveRoot('d'), t.root / "two");
    EXPECT_EQ(t.M().DriveRoot('E'), t.root / "three");
    EXPECT_TRUE(t.M().Resolve("E:\\").ok());
    // The time goes back to the value it had when E did not exist yet. An answer kept under that
    // time alone would now lose the drive again.
    ASSERT_EQ(::utimensat(AT_FDCWD, dosdevices.c_str(), longAgo, 0), 0);
    EXPECT_EQ(t.M().DriveRoot('E'), t.root / "three");
    t.M().UnmapDrive('E');
    EXPECT_EQ(t.M().DriveRoot('E'), std::nullopt);

    // The whole directory replaced by another one.
    const fs::path c = fs::read_symlink(dosdevices / "c:");
    // The target of "c:" is read before the move, because the new directory needs that link for
    // drive C to go on working.
    fs::rename(dosdevices, t.prefix / "dosdevices.old");
    fs::create_directories(dosdevices);
    fs::create_symlink(c, dosdevices / "c:");
    fs::create_symlink(t.root / "three", dosdevices / "d:");
    EXPECT_EQ(t.M().DriveRoot('D'), t.root / "three");
    EXPECT_TRUE(t.M().Resolve("C:\\windows").exists);
  }
}

// OF_PARSE makes OpenFile expand the name and fill the structure without opening or creating a
// file. Success is therefore 0 and not a handle, and the file need not exist.
TEST(ParseOnly, OpenFileFillsTheStructure) {
  TestMachine t;
  ASSERT_TRUE(t.M().SetCurrentDirectoryA("C:\\windows"));
  struct Case {
    std::string in;
    HFILE result;
    std::string out;
    int fixed;
    WORD errorCode;
  };
  // A missing drive and a network path still parse, but do not count as fixed disks. The last row
  // has 3 + 130 = 133 characters, more than the 128 bytes szPathName can hold.
  const Case cases[] = {
      {"notes.txt", 0, "C:\\windows\\notes.txt", 1, 0},
      {"C:\\a\\..\\b\\", 0, "C:\\b\\", 1, 0},
      {"C:\\Does\\Not\\Exist", 0, "C:\\Does\\Not\\Exist", 1, 0},
      {"Q:\\x", 0, "Q:\\x", 0, 0},
      {"\\\\srv\\share\\f", 0, "\\\\srv\\share\\f", 0, 0},
      {"C:\\a|b", HFILE_ERROR, "", 0, ERROR_INVALID_NAME},
      {"C:\\x\\y:z", HFILE_ERROR, "", 0, ERROR_INVALID_NAME},
      {"C:\\" + std::string(130, 'a'), HFILE_ERROR, "", 0, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    OFSTRUCT of;
    EXPECT_EQ(t.M().OpenFile(c.in.c_str(), &of, OF_PARSE), c.result) << c.in;
    // The size is filled in for failed rows as well as good ones.
    EXPECT_EQ(of.cBytes, sizeof(OFSTRUCT));
    EXPECT_EQ(of.nErrCode, c.errorCode) << c.in;
    if (c.result == 0) {
      EXPECT_EQ(std::string(of.szPathName), c.out) << c.in;
      EXPECT_EQ(of.fFixedDisk, c.fixed) << c.in;
    }
  }
  // The first row named this file, and parsing must not have made it.
  EXPECT_FALSE(fs::exists(t.C() / "windows" / "notes.txt"));
  OFSTRUCT of;
  EXPECT_EQ(t.M().OpenFile("C:\\x", &of, 0), HFILE_ERROR);  // only the parse-only style is offered
}

// The machine holds a current directory for each drive plus one current drive. They are its own
// state, so the working directory of the process is noted first and compared at the end.
TEST(CurrentDirectories, PerDriveAndNeverTheHostCwd) {
  TestMachine t;
  fs::path hostCwd = fs::current_path();
  fs::create_directories(t.root / "d" / "sub");
  t.M().MapDrive('D', t.root / "d");
  EXPECT_EQ(t.M().CurrentDirectory(), "C:\\");
  // This sets D's directory and leaves C as the current drive. The path comes back as it was
  // typed, SUB, though the directory on disk is "sub".
  EXPECT_EQ(t.M().SetDriveDirectory("D:\\SUB"), ERROR_SUCCESS);
  EXPECT_EQ(t.M().CurrentDrive(), 'C');
  EXPECT_EQ(t.M().CurrentDirectoryOf('d'), "D:\\SUB");
  EXPECT_TRUE(t.M().SetCurrentDirectoryA("C:\\windows"));
  EXPECT_EQ(t.M().SetCurrentDrive('D'), ERROR_SUCCESS);
  EXPECT_EQ(t.M().CurrentDirectory(), "D:\\SUB");
  // A bare name belongs to the current drive's directory, while "C:x.txt" uses the one remembered
  // for C, even with D current.
  EXPECT_EQ(t.M().FullPathName("x.txt"), "D:\\SUB\\x.txt");
  EXPECT_EQ(t.M().FullPathName("C:x.txt"), "C:\\windows\\x.txt");
  EXPECT_EQ(t.M().SetDriveDirectory("C:\\missing"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(t.M().SetDriveDirectory("C:\\windows\\system32\\..\\..\\..\\users"), ERROR_SUCCESS);
  EXPECT_EQ(t.M().CurrentDirectoryOf('C'), "C:\\users");
  EXPECT_EQ(t.M().SetCurrentDrive('Q'), ERROR_INVALID_DRIVE);
  // The refused change to Q left the current drive as it was.
  EXPECT_EQ(t.M().CurrentDrive(), 'D');
  EXPECT_EQ(fs::current_path(), hostCwd);
}

// When neither our own environment nor the table's registry value supplies something usable, the
// answer is the user's Temp directory in the prefix.
TEST(Environment, TempFollowsTheWindowsView) {
  struct Case {
    const char* name;
    std::optional<std::string> own;       // our own environment's value
    std::optional<std::string> registry;  // HKCU\Environment, as REG_EXPAND_SZ; nullopt keeps the prefix's
    std::string expected;
  };
  // In the first row nothing is set, so the prefix's own value is seen. The second adds a host
  // path in our environment and gets the same result, because a Windows program could not use it.
  const Case cases[] = {
      {"TEMP", std::nullopt, std::nullopt, "C:\\users\\tester\\Temp"},
      {"TMP", std::string("/tmp"), std::nullopt, "C:\\users\\tester\\Temp"},
      {"TMP", std::string("D:\\scratch"), std::nullopt, "D:\\scratch"},
      {"TEMP", std::string("\\\\srv\\tmp"), std::nullopt, "\\\\srv\\tmp"},
      {"TEMP", std::nullopt, std::string("%USERPROFILE%\\Local Settings\\Temp"),
       "C:\\users\\tester\\Local Settings\\Temp"},
      {"TMP", std::nullopt, std::string("%SystemRoot%\\TEMP"), "C:\\windows\\TEMP"},
      {"TMP", std::nullopt, std::string("%NOSUCH%\\x"), "%NOSUCH%\\x"},
  };
  for (const Case& c : cases) {
    TestMachine t;
    if (c.own) t.env[c.name] = *c.own;
    if (c.registry) SetString(t.M().Reg(), HKEY_CURRENT_USER, "Environment", c.name, *c.registry, REG_EXPAND_SZ);
    EXPECT_EQ(t.M().EnvironmentVariable(c.name), c.expected) << c.name;
    char buf[256];
    EXPECT_EQ(t.M().GetEnvironmentVariableA(c.name, buf, sizeof buf), c.expected.size());
    EXPECT_EQ(std::string(buf), c.expected);
    // The call reports the length it needs, NUL included, and does not fail with 0, so a caller
    // can allocate that much and ask again.
    EXPECT_EQ(t.M().GetEnvironmentVariableA(c.name, buf, 3), c.expected.size() + 1);
  }
  TestMachine t;
  char buf[8];
  EXPECT_EQ(t.M().GetEnvironmentVariableA("ML_NOT_SET", buf, sizeof buf), 0u);
  EXPECT_EQ(t.M().GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_GT(t.M().GetCurrentProcessId(), 0u);
}

// The figures come from a table in the test machine, keyed by capital letter, which makes exact
// results possible on any host.
TEST(DiskFigures, InjectedPerDriveAndCapped) {
  TestMachine t;
  fs::create_directories(t.root / "d");
  t.M().MapDrive('D', t.root / "d");
  fs::create_directories(t.root / "e");
  t.M().MapDrive('E', t.root / "e");
  t.disks->figures['C'] = {5'000'000'000ull, 8'000'000'000ull, 4096};
  t.disks->figures['D'] = {1000, 1'000'000, 32768};
  // Drive C has 5,000,000,000 bytes free, more than a signed 32-bit number holds, so the answer
  // stops at 2,147,483,647. D's 1000 bytes pass through unchanged.
  EXPECT_EQ(t.M().DiskFreeBytes('C'), 2147483647);
  EXPECT_EQ(t.M().AllocationUnit('c'), 4096);
  EXPECT_EQ(t.M().DiskFreeBytes('D'), 1000);
  EXPECT_EQ(t.M().AllocationUnit('D'), 32768);
  EXPECT_EQ(t.M().DiskFreeBytes('E'), std::nullopt);  // cannot be measured
  EXPECT_EQ(t.M().DiskFreeBytes('Q'), std::nullopt);  // no such drive
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  ASSERT_TRUE(t.M().GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
  // A unit of 4096 bytes is expressed as 8 sectors of 512. Free and total space are both above the
  // cap, so both come out as 2147483647 / 4096 = 524287 clusters.
  EXPECT_EQ(bps, 512u);
  EXPECT_EQ(spc, 8u);
  EXPECT_EQ(freeClusters, 2147483647u / 4096u);
  EXPECT_EQ(total, 2147483647u / 4096u);
  EXPECT_FALSE(t.M().GetDiskFreeSpaceA("Q:\\", &spc, &bps, &freeClusters, &total));
  EXPECT_FALSE(t.M().GetDiskFreeSpaceA("\\\\srv\\share\\", &spc, &bps, &freeClusters, &total));

  // The real measurement depends on the host's disk, so it is checked just for giving an answer
  // with a usable unit.
  StatvfsDiskFigures real;
  auto f = real.Measure('C', t.C());
  ASSERT_TRUE(f);
  EXPECT_GT(f->allocationUnit, 0u);
}

// Wine's own setting for the version to imitate is asked first; the version number in the Windows
// NT key counts when that setting is absent or unknown.
TEST(Version, PlatformBitsFollowWinesVersion) {
  struct Case {
    const char* wineVersion;  // HKCU\Software\Wine "Version"; nullptr: none
    const char* ntVersion;    // HKLM ...\Windows NT\CurrentVersion "CurrentVersion"; nullptr: as created
    bool nt;
    bool win95;
    bool newShell;
  };
  // The three flags are separate: nt351 is NT without the new shell, win95 has the shell without
  // being NT, and win31 has neither. "bogus" is no known name, so the 3.51 beside it decides. With
  // neither value given, the prefix counts as NT with the new shell.
  const Case cases[] = {
      {"win31", nullptr, false, false, false}, {"win95", nullptr, false, true, true},
      {"win98", nullptr, false, true, true},   {"winme", nullptr, false, true, true},
      {"nt351", nullptr, true, false, false},  {"nt40", nullptr, true, false, true},
      {"winxp", nullptr, true, false, true},   {"win10", nullptr, true, false, true},
      {"WIN95", nullptr, false, true, true},   {nullptr, nullptr, true, false, true},
      {nullptr, "3.51", true, false, false},   {nullptr, "4.0", true, false, true},
      {"bogus", "3.51", true, false, false},
  };
  for (const Case& c : cases) {
    TestMachine t;
    if (c.wineVersion) SetString(t.M().Reg(), HKEY_CURRENT_USER, "Software\\Wine", "Version", c.wineVersion);
    if (c.ntVersion)
      SetString(t.M().Reg(), HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion",
                c.ntVersion);
    std::string label = std::string(c.wineVersion ? c.wineVersion : "-") + "/" + (c.ntVersion ? c.ntVersion : "-");
    EXPECT_EQ(t.M().IsWindowsNT(), c.nt) << label;
    EXPECT_EQ(t.M().IsWindows95(), c.win95) << label;
    EXPECT_EQ(t.M().HasNewShell(), c.newShell) << label;
  }
  TestMachine t;
  SetString(t.M().Reg(), HKEY_CURRENT_USER, "Software\\Wine", "Version", "nt40");
  OSVERSIONINFOA info{};
  // Callers must state the structure's size before the call, as the Windows function demands.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(t.M().GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 1381u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

  // Asked again after a change on the same machine: the new value counts.
  SetString(t.M().Reg(), HKEY_CURRENT_USER, "Software\\Wine", "Version", "win95");
  // The version was read a moment ago as nt40. The flags must follow the registry on each call and
  // not a value kept from the first.
  EXPECT_FALSE(t.M().IsWindowsNT());
  EXPECT_TRUE(t.M().IsWindows95());
}

// ---- Starting programs ----

void WriteScript(const fs::path& p, const std::string& body) {
  // The #! line lets the host run the file directly, once the mode below makes it executable.
  WriteFile(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// Programs the host can run itself are started without Wine, whatever their names look like.
TEST(Programs, ScriptsAndElfFilesRunNatively) {
  TestMachine t;
  const fs::path out = t.root / "args.txt";
  // The script leaves a full record: its arguments with a bar after each, its working directory,
  // WINEPREFIX, and exit code 3, which differs from both plain success and the usual failure code.
  WriteScript(t.C() / "tools" / "record", "printf '%s|' \"$@\" > '" + out.string() + "'\npwd >> '" + out.string() +
                                              "'\necho \"$WINEPREFIX\" >> '" + out.string() + "'\nexit 3\n");
  ASSERT_TRUE(t.M().SetCurrentDirectoryA("C:\\tools"));
  // The command line is split by Windows rules: the quotes around "two words" go and the space
  // stays, and \" inside a quoted part becomes a plain quote. The record therefore starts with two
  // words|plain|q"uote|.
  ProgramRun run = t.M().StartProgram("C:\\TOOLS\\record \"two words\" plain \"q\\\"uote\"", 1, true);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(ReadFile(out), "two words|plain|q\"uote|" + (t.C() / "tools").string() + "\n" + t.prefix.string() + "\n");

  // Found by name in the system directory, with ".exe" added.
  fs::copy_file("/bin/true", t.C() / "windows" / "system32" / "mltrue.exe");
  // A host program under a name ending in .exe must be told apart from a Windows one by its
  // content.
  EXPECT_EQ(t.M().StartProgram("mltrue", 1, true).exitCode, 0);
  EXPECT_EQ(t.M().FindProgram("MLTRUE.EXE"), t.C() / "windows" / "system32" / "mltrue.exe");

  // Not waiting: the program runs on its own.
  const fs::path marker = t.root / "started.txt";
  WriteScript(t.C() / "windows" / "later", "echo ran > '" + marker.string() + "'\n");
  // Without waiting there is a process id but no exit code yet.
  ProgramRun detached = t.M().StartProgram("later", 0, false);
  EXPECT_GT(detached.pid, 0);
  EXPECT_FALSE(detached.exitCode.has_value());
  // The script has to be finished before its file is read, so the test waits for the process
  // itself.
  HostProcess::WaitForPid(detached.pid);
  EXPECT_EQ(ReadFile(marker), "ran\n");
}

// A program that cannot be found gives one run-time error, and one that is found but cannot be run
// gives another. Callers get an exception in both cases and not a result with an error inside.
TEST(Programs, FailuresAreRunTimeErrors) {
  TestMachine t;
  WriteFile(t.C() / "windows" / "plain.txt", "not a program");
  // A PE file, with Wine switched off.
  std::string pe(0x48, '\0');
  // This is the least that identifies a PE file: "MZ" at the start, and at 0x3C the offset 0x40,
  // where the signature "PE" and two NULs stand.
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x40;
  // The length 4 is given because a string built from the literal alone would end at its first
  // NUL.
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  WriteFile(t.C() / "windows" / "app.exe", pe);
  struct Case {
    const char* commandLine;
    int error;
  };
  // plain.txt exists but is no program, and app is completed to app.exe, which needs Wine. An
  // empty command line counts as an invalid call, not as a missing file.
  const Case cases[] = {
      {"C:\\nowhere\\prog.exe", errFileNotFound},
      {"noprogram", errFileNotFound},
      {"\\\\server\\share\\prog.exe", errFileNotFound},
      {"C:\\windows\\plain.txt", errInvalidProcedureCall},
      {"app", errInvalidProcedureCall},
      {"", errInvalidProcedureCall},
  };
  for (const Case& c : cases) {
    try {
      t.M().StartProgram(c.commandLine, 1, true);
      // Reached just when StartProgram returned without throwing, which would otherwise pass
      // unnoticed.
      ADD_FAILURE() << c.commandLine << " started";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), c.error) << c.commandLine;
    }
  }
}

// notepad is answered by the machine itself, which hands the file to a viewer on the host. No
// notepad.exe is put into the prefix for it.
TEST(Programs, NotepadIsABuiltInViewer) {
  TestMachine t;
  WriteFile(t.C() / "readme.txt", "hello");
  const fs::path seen = t.root / "viewer.txt";
  WriteScript(t.root / "viewer", "echo \"$1\" > '" + seen.string() + "'\n");
  // Headless: nothing happens.
  ProgramRun headless = t.M().StartProgram("notepad C:\\README.TXT", 1, true);
  // A process id of 0 means nothing was started, and the call still returns normally.
  EXPECT_EQ(headless.pid, 0);
  EXPECT_FALSE(fs::exists(seen));
  // With a display the viewer gets the host file.
  t.env["DISPLAY"] = ":99";
  // The viewer is an option read when the machine is opened, so the test takes the current
  // options, adds the viewer and opens the same prefix again.
  auto o = t.Options();
  o.textViewer = t.root / "viewer";
  t.machine = std::make_unique<Machine>(Machine::Open(t.prefix, o));
  ProgramRun shown = t.M().StartProgram("NOTEPAD.EXE C:\\README.TXT", 1, true);
  EXPECT_EQ(shown.exitCode, 0);
  // The viewer cannot read Windows paths, so it gets the host path, spelled as on disk:
  // readme.txt, although README.TXT was asked for.
  EXPECT_EQ(ReadFile(seen), (t.C() / "readme.txt").string() + "\n");
}

}  // namespace
}  // namespace platform::kernel
