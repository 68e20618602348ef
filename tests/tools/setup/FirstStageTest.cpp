// The first stage's preparation of a prefix, in-process on a fresh one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "setup/FirstStage.h"
#include "support/Files.h"
#include "support/FirstStagePrefix.h"
#include "support/SetupHarness.h"

namespace {

namespace fs = std::filesystem;
using testsupport::SetupHarness;
using tools::setup::PreparedInstall;
using tools::setup::PrepareInstallation;

using Media = testsupport::FirstStageMedia;
using testsupport::MakeMedia;

// Runs one preparation on a new harness and checks its traces one by one: the drive, the copied
// setup list, the log and the removal program. The returned paths are Windows paths, so the
// harness translates them before host files are compared.
TEST(FirstStage, PreparesTheThreePathsTheInstallerNeeds) {
  SetupHarness h;
  const Media m = MakeMedia(h.root.Path(), "setup.lst");
  const PreparedInstall p = PrepareInstallation(h.machine, m.dir, m.program);

  // With D: free, the media directory becomes the root of that drive, so the path is just the
  // drive. `mappedDrive` holds a letter only when this call mapped it; the later tests expect 0
  // when an existing drive served.
  EXPECT_EQ(p.mediaDir, "D:\\");
  EXPECT_EQ(p.mappedDrive, 'D');
  EXPECT_EQ(fs::canonical(*h.machine.DriveRoot('D')), fs::canonical(m.dir));
  h.machine.ReloadRegistry();  // the drive and its type were saved
  EXPECT_EQ(h.machine.DriveType('D'), platform::kernel::DRIVE_FIXED);
  bool typeRecorded = false;
  // The value's data is compared with its terminating NUL: `std::string("hd", 3)` is the bytes h,
  // d and 0, and a plain "hd" of two bytes would not match. If the key is absent, the empty vector
  // leaves `typeRecorded` false, so the test fails at the expectation below.
  for (const auto& v : h.machine.Reg()
                           .Values(platform::registry::HKEY_LOCAL_MACHINE, "Software\\Wine\\Drives")
                           .value_or(std::vector<platform::registry::ValueInfo>{}))
    if (v.name == "d:") typeRecorded = std::string(v.data.begin(), v.data.end()) == std::string("hd", 3);
  EXPECT_TRUE(typeRecorded);

  // The media holds the list in lower case here, while the copy is looked up in upper case; the
  // contents must be identical.
  EXPECT_EQ(h.ReadFile("C:\\windows\\SETUP.LST"), testsupport::ReadFile(m.dir / "setup.lst"));

  // `rfind` with position 0 matches only at the start, so this tests that the log lies below TEMP.
  // It must already exist, and be empty, when the preparation returns.
  const std::string temp = *h.machine.EnvironmentVariable("TEMP");
  EXPECT_EQ(p.logFile.rfind(temp + "\\", 0), 0u) << p.logFile;
  ASSERT_TRUE(h.Exists(p.logFile));
  EXPECT_EQ(h.ReadFile(p.logFile), "");

  EXPECT_EQ(p.removalExe, "C:\\windows\\QLREMOVE.EXE");
  EXPECT_EQ(h.ReadFile(p.removalExe), testsupport::ReadFile(m.program));
  // Equal contents are not enough: the copy also needs its execute permission on the host.
  EXPECT_EQ(::access(h.Host(p.removalExe).c_str(), X_OK), 0);
}

// An existing drive is used when the media is its root or lies below it, and then `mapped` is 0. A
// drive on the host's root does not count, although it reaches the media too: with only Z: there,
// D: is still mapped.
TEST(FirstStage, UsesADriveThatHoldsTheMediaElseTheFirstFreeLetter) {
  struct Case {
    const char* name;
    void (*before)(SetupHarness&, const fs::path& media);
    const char* mediaPath;  // the Windows path the installer is given
    char mapped;
  } cases[] = {
      {"D: is taken", [](SetupHarness& h, const fs::path&) { h.MapDrive('D'); }, "E:\\", 'E'},
      {"the media is drive F:",
       [](SetupHarness& h, const fs::path& media) { h.machine.MapDrive('F', media, platform::kernel::DRIVE_CDROM); },
       "F:\\", 0},
      {"the media lies below drive F:",
       [](SetupHarness& h, const fs::path& media) {
         h.machine.MapDrive('F', media.parent_path(), platform::kernel::DRIVE_FIXED);
       },
       "F:\\media\\", 0},
      {"only the whole host holds it, as Wine's Z: does",
       [](SetupHarness& h, const fs::path&) { h.machine.MapDrive('Z', "/", platform::kernel::DRIVE_FIXED); }, "D:\\",
       'D'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own harness, since a drive mapped in one would change which letter is
    // free in the next.
    SetupHarness h;
    const Media m = MakeMedia(h.root.Path(), "setup.lst");
    c.before(h, fs::canonical(m.dir));
    const PreparedInstall p = PrepareInstallation(h.machine, m.dir, m.program);
    EXPECT_EQ(p.mediaDir, c.mediaPath);
    EXPECT_EQ(p.mappedDrive, c.mapped);
    // `mediaDir` ends in a backslash in every case, so a file name can be appended directly.
    EXPECT_TRUE(h.Exists(p.mediaDir + "SETUP.LST"));
  }
}

// The second call finds the media on the drive the first one mapped, hence the same path and a
// `mappedDrive` of 0. The logs must differ, and the earlier one must survive.
TEST(FirstStage, APreparationAgainKeepsTheDriveAndMakesAnotherLog) {
  SetupHarness h;
  const Media m = MakeMedia(h.root.Path(), "SETUP.LST");
  const PreparedInstall first = PrepareInstallation(h.machine, m.dir, m.program);
  const PreparedInstall second = PrepareInstallation(h.machine, m.dir, m.program);
  EXPECT_EQ(second.mediaDir, first.mediaDir);
  EXPECT_EQ(second.mappedDrive, 0);
  EXPECT_NE(second.logFile, first.logFile);
  EXPECT_TRUE(h.Exists(first.logFile));
  EXPECT_TRUE(h.Exists(second.logFile));
}

// Covers a directory that lacks the list and a directory that does not exist. Neither refusal may
// leave a drive mapped.
TEST(FirstStage, RefusesMediaWithoutASetupList) {
  SetupHarness h;
  const Media m = MakeMedia(h.root.Path(), "other.txt");
  EXPECT_THROW(PrepareInstallation(h.machine, m.dir, m.program), tools::setup::SetupError);
  EXPECT_THROW(PrepareInstallation(h.machine, h.root / "missing", m.program), tools::setup::SetupError);
  EXPECT_FALSE(h.machine.DriveRoot('D'));
}

// A preparation that fails after the log was made (here the removal utility cannot be placed) leaves no log.
TEST(FirstStage, AFailedPreparationLeavesNoEmptyLog) {
  SetupHarness h;
  const Media m = MakeMedia(h.root.Path(), "setup.lst");
  // A directory with something in it occupies the removal program's path, so a file can neither be
  // written there nor simply replace it.
  fs::create_directories(h.Host("C:\\windows\\QLREMOVE.EXE") / "in-the-way");
  const fs::path temp = h.Host(*h.machine.EnvironmentVariable("TEMP"));
  const auto logs = [&] {
    std::vector<std::string> names;
    // With the error code, a TEMP directory that does not exist yet gives an empty list instead of
    // an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp, ec))
      if (e.path().extension() == ".LOG") names.push_back(e.path().filename().string());
    return names;
  };
  const std::vector<std::string> before = logs();
  EXPECT_THROW(PrepareInstallation(h.machine, m.dir, m.program), tools::setup::SetupError);
  // Needed because `logs()` also returns nothing for a missing directory, which would let the
  // comparison below pass by itself.
  ASSERT_TRUE(fs::is_directory(temp)) << temp;  // the log was made there, and went again
  EXPECT_EQ(logs(), before);
}

TEST(FirstStage, CommandLine) {
  const auto o = tools::setup::ParseSetupArguments(
      {"--prefix", "/p", "--arch", "win64", "--responses", "r.ini", "--transcript", "t.ini", "/media"});
  EXPECT_EQ(o.prefixDir, "/p");
  EXPECT_EQ(o.arch, platform::registry::Arch::Win64);
  EXPECT_EQ(o.responseFile, "r.ini");
  EXPECT_EQ(o.transcriptFile, "t.ini");
  EXPECT_EQ(o.mediaDir, "/media");
  // In order: no media, an unknown architecture, an option without its value, two media
  // directories, and an unknown option.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {}, {"--arch", "win16", "/m"}, {"--prefix"}, {"/m", "/n"}, {"--bogus", "/m"}})
    EXPECT_THROW(tools::setup::ParseSetupArguments(bad), tools::setup::SetupError) << testing::PrintToString(bad);
}

}  // namespace
