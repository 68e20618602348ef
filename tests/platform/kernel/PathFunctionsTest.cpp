// Path functions: short and long forms, the system directory of a 32-bit program, OpenFile, current directories.
#include <gtest/gtest.h>

#include "support/MachineTests.h"

namespace platform::kernel {
namespace {

using namespace machine_tests;

TEST_P(Paths, ShortAndLongFormsBothWays) {
  const std::string longPath = "C:\\Program Files\\Melodora\\notes long name.text";
  // Only the two long names are shortened. "Melodora" has exactly eight characters and no
  // extension, so it is its own short name.
  const std::string shortPath =
      "C:\\" + ShortNameFor("Program Files") + "\\Melodora\\" + ShortNameFor("notes long name.text");
  char buf[300];
  // The expected path has a capital drive letter and "Melodora" as on disk, so the caller's case
  // must not come through.
  DWORD n = t.M().GetShortPathNameA("c:\\PROGRAM FILES\\melodora\\NOTES LONG NAME.TEXT", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), shortPath);
  // On success the count leaves out the NUL; only the size reported for a short buffer includes
  // it.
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

// Two files share a name and differ in content, so what is read tells which host directory a
// System32 path reached.
TEST(Win64, SystemDirectoryIsTheThirtyTwoBitOne) {
  TestMachine t(Arch::Win64);
  WriteFile(t.C() / "windows" / "syswow64" / "msvbvm.dll", "32");
  WriteFile(t.C() / "windows" / "system32" / "msvbvm.dll", "64");
  Resolution r = t.M().Resolve("C:\\WINDOWS\\System32\\msvbvm.dll");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ReadFile(r.host), "32");
  // The redirection stays out of Windows paths: they still say system32, though the file comes
  // from syswow64.
  EXPECT_EQ(t.M().LongPath("C:\\windows\\system32\\MSVBVM.DLL"), "C:\\windows\\system32\\msvbvm.dll");
  EXPECT_EQ(t.M().ShortPath("C:\\windows\\system32"), "C:\\windows\\system32");
  char buf[64];
  EXPECT_EQ(t.M().GetSystemDirectoryA(buf, sizeof buf), 19u);
  EXPECT_STREQ(buf, "C:\\windows\\system32");
  // The path has 19 characters, so a buffer of 19 lacks room for the NUL and the answer is 20.
  EXPECT_EQ(t.M().GetSystemDirectoryA(buf, 19), 20u);
  EXPECT_EQ(t.M().GetWindowsDirectoryA(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\windows");
}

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
  // Parsing needs no existing file: "a\..\b\" folds to "b\" and keeps its trailing backslash. An
  // unmapped drive or a network path still parses, but not as a fixed disk. The last row is 133
  // characters long, more than szPathName can hold.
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
    // Left uninitialised on purpose of the check below: cBytes and nErrCode must be written by
    // OpenFile itself, on failure too.
    OFSTRUCT of;
    EXPECT_EQ(t.M().OpenFile(c.in.c_str(), &of, OF_PARSE), c.result) << c.in;
    EXPECT_EQ(of.cBytes, sizeof(OFSTRUCT));
    EXPECT_EQ(of.nErrCode, c.errorCode) << c.in;
    if (c.result == 0) {
      EXPECT_EQ(std::string(of.szPathName), c.out) << c.in;
      EXPECT_EQ(of.fFixedDisk, c.fixed) << c.in;
    }
  }
  // The first row named this file, and parsing must not have created it.
  EXPECT_FALSE(fs::exists(t.C() / "windows" / "notes.txt"));
  OFSTRUCT of;
  EXPECT_EQ(t.M().OpenFile("C:\\x", &of, 0), HFILE_ERROR);  // only the parse-only style is offered
}

TEST(CurrentDirectories, PerDriveAndNeverTheHostCwd) {
  TestMachine t;
  fs::path hostCwd = fs::current_path();
  fs::create_directories(t.root / "d" / "sub");
  t.M().MapDrive('D', t.root / "d");
  EXPECT_EQ(t.M().CurrentDirectory(), "C:\\");
  // Sets D's directory without making D current. The path is kept as typed, although the host
  // directory is "sub".
  EXPECT_EQ(t.M().SetDriveDirectory("D:\\SUB"), ERROR_SUCCESS);
  EXPECT_EQ(t.M().CurrentDrive(), 'C');
  EXPECT_EQ(t.M().CurrentDirectoryOf('d'), "D:\\SUB");
  EXPECT_TRUE(t.M().SetCurrentDirectoryA("C:\\windows"));
  EXPECT_EQ(t.M().SetCurrentDrive('D'), ERROR_SUCCESS);
  EXPECT_EQ(t.M().CurrentDirectory(), "D:\\SUB");
  EXPECT_EQ(t.M().FullPathName("x.txt"), "D:\\SUB\\x.txt");
  // A drive letter without a backslash starts from that drive's own directory, even while D is
  // current.
  EXPECT_EQ(t.M().FullPathName("C:x.txt"), "C:\\windows\\x.txt");
  EXPECT_EQ(t.M().SetDriveDirectory("C:\\missing"), ERROR_PATH_NOT_FOUND);
  // Two steps up reach the root, the third stays there, and "users" is then taken from the root.
  EXPECT_EQ(t.M().SetDriveDirectory("C:\\windows\\system32\\..\\..\\..\\users"), ERROR_SUCCESS);
  EXPECT_EQ(t.M().CurrentDirectoryOf('C'), "C:\\users");
  EXPECT_EQ(t.M().SetCurrentDrive('Q'), ERROR_INVALID_DRIVE);
  // The refused switch to Q leaves D current.
  EXPECT_EQ(t.M().CurrentDrive(), 'D');
  EXPECT_EQ(fs::current_path(), hostCwd);
}

}  // namespace
}  // namespace platform::kernel
