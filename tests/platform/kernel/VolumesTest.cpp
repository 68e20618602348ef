// Volumes: drive types, drive mapping, drive links changed beside the machine, disk figures.
#include <gtest/gtest.h>

#include "support/MachineTests.h"

namespace platform::kernel {
namespace {

using namespace machine_tests;

// The first loop sets up every drive before the second asks for a type. The link decides whether a
// drive exists, and the value only refines its type: K has a value but no link and has no root,
// while H has a link but no value and counts as fixed. An unknown word such as "tape" also gives
// fixed, and case is ignored.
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
  t.M().Reg().SetView(View::Native);
  for (const Case& c : cases) {
    if (c.linked) {
      fs::create_directories(t.root / std::string(1, c.letter));
      // Adding 32 turns an upper-case ASCII letter into its lower-case form, so 'A' (65) gives the
      // link "a:" (97). This holds only while the table uses upper-case letters.
      fs::create_symlink(t.root / std::string(1, c.letter),
                         t.prefix / "dosdevices" / (std::string(1, static_cast<char>(c.letter + 32)) + ":"));
    }
    if (c.value)
      SetString(t.M().Reg(), HKEY_LOCAL_MACHINE, "Software\\Wine\\Drives",
                (std::string(1, static_cast<char>(c.letter + 32)) + ":").c_str(), c.value);
  }
  // The values were written under the native view; the types must come out right with the 32-bit
  // view selected too.
  t.M().Reg().SetView(View::Wow32);
  for (const Case& c : cases) {
    std::string root = std::string(1, c.letter) + ":\\";
    EXPECT_EQ(t.M().GetDriveTypeA(root.c_str()), c.type) << root;
  }
  EXPECT_EQ(t.M().GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(t.M().GetDriveTypeA("c:"), DRIVE_FIXED);
  // A null root means the drive of the current directory.
  EXPECT_EQ(t.M().GetDriveTypeA(nullptr), DRIVE_FIXED);
  // Only a root counts: a directory below it is refused, and so is a share.
  EXPECT_EQ(t.M().GetDriveTypeA("C:\\windows\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(t.M().GetDriveTypeA("\\\\server\\share\\"), DRIVE_NO_ROOT_DIR);
}

TEST(Drives, MapDriveLinksRecordsAndSurvivesReopening) {
  TestMachine t;
  fs::create_directories(t.root / "cd");
  t.M().MapDrive('m', t.root / "cd", DRIVE_CDROM);
  EXPECT_EQ(t.M().GetDriveTypeA("M:\\"), DRIVE_CDROM);
  EXPECT_EQ(fs::read_symlink(t.prefix / "dosdevices" / "m:"), t.root / "cd");
  // The link alone would make M a fixed drive after reopening, so the recorded type has to reach
  // the disk first.
  t.M().SaveRegistry();
  t.Open();
  EXPECT_EQ(t.M().GetDriveTypeA("M:\\"), DRIVE_CDROM);
  std::string letters;
  for (const DriveInfo& d : t.M().ListDrives()) letters += d.letter;
  EXPECT_EQ(letters, "CM");
  // Mapping again replaces the link; a fixed drive needs no value.
  fs::create_directories(t.root / "hd");
  t.M().MapDrive('M', t.root / "hd", DRIVE_FIXED);
  EXPECT_EQ(t.M().DriveRoot('M'), t.root / "hd");
  // The CD-ROM type recorded by the first mapping must not outlive it.
  EXPECT_EQ(t.M().DriveType('M'), DRIVE_FIXED);
  t.M().UnmapDrive('M');
  EXPECT_EQ(t.M().DriveType('M'), DRIVE_NO_ROOT_DIR);
  // Each call breaks one rule: C cannot be mapped anew, the target directory must exist, and the
  // drive must be a letter.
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
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    // Back-dating makes the directory look long settled without waiting, and the two lookups that
    // follow let the machine remember its links before they change.
    ASSERT_EQ(::utimensat(AT_FDCWD, dosdevices.c_str(), longAgo, 0), 0);
    EXPECT_EQ(t.M().DriveRoot('D'), t.root / "one");
    EXPECT_EQ(t.M().DriveRoot('E'), std::nullopt);
    fs::remove(dosdevices / "d:");
    fs::create_symlink(t.root / "two", dosdevices / "d:");
    fs::create_symlink(t.root / "three", dosdevices / "e:");
    EXPECT_EQ(t.M().DriveRoot('d'), t.root / "two");
    EXPECT_EQ(t.M().DriveRoot('E'), t.root / "three");
    EXPECT_TRUE(t.M().Resolve("E:\\").ok());
    // The modification time is again what it was before E was linked, so an answer chosen by that
    // time alone could bring back the older links.
    ASSERT_EQ(::utimensat(AT_FDCWD, dosdevices.c_str(), longAgo, 0), 0);
    EXPECT_EQ(t.M().DriveRoot('E'), t.root / "three");
    t.M().UnmapDrive('E');
    EXPECT_EQ(t.M().DriveRoot('E'), std::nullopt);

    // The whole directory replaced by another one.
    const fs::path c = fs::read_symlink(dosdevices / "c:");
    // An inotify watch follows the directory it was set on, not the path, so after the rename it
    // would report on the old directory. D gets a different target below to tell the two apart.
    fs::rename(dosdevices, t.prefix / "dosdevices.old");
    fs::create_directories(dosdevices);
    fs::create_symlink(c, dosdevices / "c:");
    fs::create_symlink(t.root / "three", dosdevices / "d:");
    EXPECT_EQ(t.M().DriveRoot('D'), t.root / "three");
    EXPECT_TRUE(t.M().Resolve("C:\\windows").exists);
  }
}

TEST(DiskFigures, InjectedPerDriveAndCapped) {
  TestMachine t;
  fs::create_directories(t.root / "d");
  t.M().MapDrive('D', t.root / "d");
  fs::create_directories(t.root / "e");
  t.M().MapDrive('E', t.root / "e");
  t.disks->Set('C', {5'000'000'000ull, 8'000'000'000ull, 4096});
  t.disks->Set('D', {1000, 1'000'000, 32768});
  // Free space is capped at 2^31 - 1, so 5,000,000,000 becomes 2147483647, while the 1000 bytes of
  // D pass unchanged.
  EXPECT_EQ(t.M().DiskFreeBytes('C'), 2147483647);
  EXPECT_EQ(t.M().AllocationUnit('c'), 4096);
  EXPECT_EQ(t.M().DiskFreeBytes('D'), 1000);
  EXPECT_EQ(t.M().AllocationUnit('D'), 32768);
  EXPECT_EQ(t.M().DiskFreeBytes('E'), std::nullopt);  // cannot be measured
  EXPECT_EQ(t.M().DiskFreeBytes('Q'), std::nullopt);  // no such drive
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  ASSERT_TRUE(t.M().GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
  EXPECT_EQ(bps, 512u);
  // 4096 bytes per cluster / 512 bytes per sector = 8.
  EXPECT_EQ(spc, 8u);
  // Clusters are counted from the capped bytes, rounded down: 2147483647 / 4096 = 524287. Free and
  // total both exceed the cap, so they come out equal.
  EXPECT_EQ(freeClusters, 2147483647u / 4096u);
  EXPECT_EQ(total, 2147483647u / 4096u);
  EXPECT_FALSE(t.M().GetDiskFreeSpaceA("Q:\\", &spc, &bps, &freeClusters, &total));
  EXPECT_FALSE(t.M().GetDiskFreeSpaceA("\\\\srv\\share\\", &spc, &bps, &freeClusters, &total));

  // The host's own figures vary, so only a non-zero allocation unit can be expected.
  StatvfsDiskFigures real;
  auto f = real.Measure('C', t.C());
  ASSERT_TRUE(f);
  EXPECT_GT(f->allocationUnit, 0u);
}

}  // namespace
}  // namespace platform::kernel
