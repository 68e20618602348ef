#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "platform/base/RuntimeError.h"
#include "platform/runtime/Files.h"
#include "support/Files.h"
#include "support/TestMachine.h"

namespace platform::runtime {
namespace {

using testsupport::ReadFile;
using testsupport::TestMachine;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Every test runs on a machine that watches directories and on one that does not (as on a host out of watches).
class FilesTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Watched() const { return GetParam(); }
  TestMachine t{platform::registry::Arch::Win32, "machine", GetParam()};
  Files files{t.M()};

  fs::path C(const std::string& below) { return t.C() / below; }
  int ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const RuntimeError& e) {
      return e.Number();
    }
    return 0;
  }
};
INSTANTIATE_TEST_SUITE_P(Machines, FilesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Watched" : "Unwatched"; });

TEST_P(FilesTest, TextFilesAreAnsiWithCrLf) {
  int n = files.FreeFile();
  EXPECT_EQ(n, 1);
  files.Open("C:\\notes.txt", OpenMode::Output, n);
  EXPECT_EQ(files.FreeFile(), 2);
  files.Print(n, "Caf\xC3\xA9 \xE2\x82\xAC");  // é and the euro sign
  files.Print(n, "half ", false);
  files.Print(n, "line");
  files.Close(n);
  EXPECT_EQ(files.FreeFile(), 1);
  EXPECT_EQ(ReadFile(C("notes.txt")), "Caf\xE9 \x80\r\nhalf line\r\n");

  files.Open("c:\\NOTES.TXT", OpenMode::Append, 3);
  files.Print(3, "more");
  files.CloseAll();
  EXPECT_EQ(ReadFile(C("notes.txt")), "Caf\xE9 \x80\r\nhalf line\r\nmore\r\n");

  // Every line end a file may have: CR LF, LF, CR, and none at the end.
  WriteFile(C("mixed.txt"), std::string("one\r\ntwo\nthree\r\rfive\r\n\r\nlast"));
  files.Open("C:\\mixed.txt", OpenMode::Input, 2);
  EXPECT_EQ(files.Lof(2), 28);
  std::vector<std::string> lines;
  while (!files.Eof(2)) lines.push_back(files.LineInput(2));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "five", "", "last"}));
  EXPECT_EQ(ErrorOf([&] { files.LineInput(2); }), errInputPastEnd);
  files.Seek(2, 6);
  EXPECT_EQ(files.Input(2, 3), "two");
  EXPECT_EQ(files.Seek(2), 9);
  EXPECT_EQ(ErrorOf([&] { files.Input(2, 100); }), errInputPastEnd);
  EXPECT_EQ(files.Seek(2), 9);  // a failed read moves nothing
}

TEST_P(FilesTest, BinaryGetAndPut) {
  files.Open("C:\\data.bin", OpenMode::Binary, 1);
  files.Put(1, std::string_view("ABCDEF"));
  files.Put(1, std::string_view("xy"), 3);
  EXPECT_EQ(files.Seek(1), 5);
  EXPECT_EQ(files.Lof(1), 6);
  auto got = files.Get(1, 4, 1);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ABxy");
  EXPECT_FALSE(files.Eof(1));
  got = files.Get(1, 10);
  EXPECT_EQ(std::string(got.begin(), got.end()), "EF");
  EXPECT_TRUE(files.Eof(1));  // the last Get could not read all it asked for
  files.Close(1);
  EXPECT_EQ(ReadFile(C("data.bin")), "ABxyEF");

  // Without an access clause a read-only file still opens for reading.
  ::chmod(C("data.bin").c_str(), 0444);
  files.Open("C:\\data.bin", OpenMode::Binary, 1);
  EXPECT_EQ(files.Get(1, 2).size(), 2u);
  EXPECT_EQ(ErrorOf([&] { files.Put(1, std::string_view("z")); }), errPathFileAccess);
}

TEST_P(FilesTest, FailuresCarryTheRunTimesNumbers) {
  WriteFile(C("exists.txt"), "x");
  WriteFile(C("readonly.txt"), "r");
  ::chmod(C("readonly.txt").c_str(), 0444);
  fs::create_directories(C("full/sub"));
  fs::create_directories(C("empty"));
  t.M().MapDrive('D', "/dev");
  files.Open("C:\\exists.txt", OpenMode::Input, 9);
  files.Open("C:\\out.txt", OpenMode::Output, 8);

  struct Case {
    const char* what;
    std::function<void()> action;
    int error;
  };
  const Case cases[] = {
      {"input of a missing file", [&] { files.Open("C:\\missing.txt", OpenMode::Input, 1); }, errFileNotFound},
      {"input in a missing dir", [&] { files.Open("C:\\nodir\\x.txt", OpenMode::Input, 1); }, errPathNotFound},
      {"output in a missing dir", [&] { files.Open("C:\\nodir\\x.txt", OpenMode::Output, 1); }, errPathNotFound},
      {"a drive without root", [&] { files.Open("Q:\\x.txt", OpenMode::Input, 1); }, errDeviceUnavailable},
      {"a network path", [&] { files.Open("\\\\srv\\share\\x.txt", OpenMode::Input, 1); }, errBadFileNameOrNumber},
      {"a wildcard name", [&] { files.Open("C:\\*.txt", OpenMode::Input, 1); }, errBadFileNameOrNumber},
      {"file number 0", [&] { files.Open("C:\\exists.txt", OpenMode::Input, 0); }, errBadFileNameOrNumber},
      {"file number 512", [&] { files.Open("C:\\exists.txt", OpenMode::Input, 512); }, errBadFileNameOrNumber},
      {"a number in use", [&] { files.Open("C:\\exists.txt", OpenMode::Input, 9); }, errFileAlreadyOpen},
      {"writing a file open here", [&] { files.Open("C:\\exists.txt", OpenMode::Output, 1); }, errFileAlreadyOpen},
      {"reading a file written here", [&] { files.Open("C:\\OUT.TXT", OpenMode::Input, 1); }, errFileAlreadyOpen},
      {"output to a read-only file", [&] { files.Open("C:\\readonly.txt", OpenMode::Output, 1); }, errPathFileAccess},
      {"append to a read-only file", [&] { files.Open("C:\\readonly.txt", OpenMode::Append, 1); }, errPathFileAccess},
      {"output to a directory", [&] { files.Open("C:\\full", OpenMode::Output, 1); }, errPathFileAccess},
      {"line input of an output file", [&] { files.LineInput(8); }, errBadFileMode},
      {"print to an input file", [&] { files.Print(9, "x"); }, errBadFileMode},
      {"get of an input file", [&] { files.Get(9, 1); }, errBadFileMode},
      {"a closed number", [&] { files.LineInput(7); }, errBadFileNameOrNumber},
      {"seek before the start", [&] { files.Seek(9, 0); }, 63},
      {"kill of a missing file", [&] { files.Kill("C:\\missing.txt"); }, errFileNotFound},
      {"kill matching nothing", [&] { files.Kill("C:\\empty\\*.*"); }, errFileNotFound},
      {"kill of a read-only file", [&] { files.Kill("C:\\readonly.txt"); }, errPathFileAccess},
      {"kill of an open file", [&] { files.Kill("C:\\exists.txt"); }, errPathFileAccess},
      {"kill of a directory", [&] { files.Kill("C:\\full"); }, errFileNotFound},
      {"length of a missing file", [&] { files.FileLen("C:\\missing.txt"); }, errFileNotFound},
      {"date of a missing file", [&] { files.FileDateTime("C:\\missing.txt"); }, errFileNotFound},
      {"rename onto an existing name", [&] { files.Name("C:\\readonly.txt", "C:\\exists.txt"); }, errFileAlreadyExists},
      {"rename of a missing file", [&] { files.Name("C:\\missing.txt", "C:\\new.txt"); }, errFileNotFound},
      {"rename into a missing dir", [&] { files.Name("C:\\readonly.txt", "C:\\nodir\\new.txt"); }, errPathNotFound},
      {"rename of a missing file to its own name", [&] { files.Name("C:\\missing.txt", "C:\\missing.txt"); },
       errFileNotFound},
      {"rename of an open file to its own name", [&] { files.Name("C:\\exists.txt", "C:\\exists.txt"); },
       errPathFileAccess},
      {"copy of a missing file", [&] { files.FileCopy("C:\\missing.txt", "C:\\x.txt"); }, errFileNotFound},
      {"copy onto a read-only file", [&] { files.FileCopy("C:\\exists.txt", "C:\\readonly.txt"); }, errPathFileAccess},
      {"copy of a file being written", [&] { files.FileCopy("C:\\out.txt", "C:\\copy.txt"); }, errPermissionDenied},
      {"copy onto a directory", [&] { files.FileCopy("C:\\exists.txt", "C:\\full"); }, errPathFileAccess},
      {"mkdir of an existing dir", [&] { files.MkDir("C:\\full"); }, errPathFileAccess},
      {"mkdir in a missing dir", [&] { files.MkDir("C:\\nodir\\new"); }, errPathNotFound},
      {"rmdir of a full dir", [&] { files.RmDir("C:\\full"); }, errPathFileAccess},
      {"rmdir of a missing dir", [&] { files.RmDir("C:\\nodir"); }, errPathNotFound},
      {"rmdir of a file", [&] { files.RmDir("C:\\exists.txt"); }, errPathNotFound},
      {"chdir to a missing dir", [&] { files.ChDir("C:\\nodir"); }, errPathNotFound},
      {"chdrive to a missing drive", [&] { files.ChDrive("Q"); }, errDeviceUnavailable},
      {"curdir of a missing drive", [&] { files.CurDir("Q"); }, errDeviceUnavailable},
      {"dir of a missing drive", [&] { files.Dir("Q:\\*.*"); }, errDeviceUnavailable},
      {"dir of a network path", [&] { files.Dir("\\\\srv\\share\\*.*", kAttrDirectory); }, errBadFileNameOrNumber},
      {"getattr of a missing file", [&] { files.GetAttr("C:\\missing.txt"); }, errFileNotFound},
      {"a full disk",
       [&] {
         files.Open("D:\\full", OpenMode::Output, 1);
         files.Print(1, "x");
       },
       errDiskFull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.action), c.error) << c.what;
    files.Close(1);
  }
  // The open that answers with the number instead of raising it gives the same numbers and takes no file number.
  struct OpenCase {
    const char* path;
    OpenMode mode;
    int number;
    int error;
  };
  const OpenCase opens[] = {
      {"C:\\missing.txt", OpenMode::Input, 1, errFileNotFound},
      {"C:\\nodir\\x.txt", OpenMode::Output, 1, errPathNotFound},
      {"Q:\\x.txt", OpenMode::Input, 1, errDeviceUnavailable},
      {"C:\\*.txt", OpenMode::Input, 1, errBadFileNameOrNumber},
      {"C:\\exists.txt", OpenMode::Input, 0, errBadFileNameOrNumber},
      {"C:\\exists.txt", OpenMode::Input, 9, errFileAlreadyOpen},
      {"C:\\exists.txt", OpenMode::Output, 1, errFileAlreadyOpen},
      {"C:\\readonly.txt", OpenMode::Output, 1, errPathFileAccess},
      {"C:\\full", OpenMode::Output, 1, errPathFileAccess},
      {"C:\\EXISTS.TXT", OpenMode::Input, 1, 0},
  };
  for (const OpenCase& o : opens) {
    EXPECT_EQ(files.TryOpen(o.path, o.mode, o.number), o.error) << o.path;
    EXPECT_EQ(files.FreeFile(), o.error == 0 ? 2 : 1) << o.path;
    files.Close(1);
  }
  // Nothing was made or lost by the failures.
  EXPECT_EQ(ReadFile(C("readonly.txt")), "r");
  EXPECT_EQ(ReadFile(C("exists.txt")), "x");
  for (const char* p : {"new.txt", "x.txt", "copy.txt", "nodir", "missing.txt"}) EXPECT_FALSE(fs::exists(C(p))) << p;
  // Dir without an earlier listing.
  Files fresh(t.M());
  EXPECT_EQ(ErrorOf([&] { fresh.Dir(); }), errInvalidProcedureCall);
}

TEST_P(FilesTest, ReadOnlyHoldsEvenForRoot) {
  WriteFile(C("app.ini"), "v");
  EXPECT_EQ(files.GetAttr("C:\\app.ini"), kAttrArchive);
  files.SetAttr("C:\\app.ini", kAttrReadOnly);
  EXPECT_EQ(files.GetAttr("C:\\APP.INI"), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ((fs::status(C("app.ini")).permissions() & fs::perms::all &
             (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)),
            fs::perms::none);
  EXPECT_EQ(ErrorOf([&] { files.Open("C:\\app.ini", OpenMode::Output, 1); }), errPathFileAccess);
  EXPECT_EQ(ErrorOf([&] { files.Kill("C:\\app.ini"); }), errPathFileAccess);
  // A copy keeps the attribute.
  files.FileCopy("C:\\app.ini", "C:\\copy.ini");
  EXPECT_EQ(files.GetAttr("C:\\copy.ini") & kAttrReadOnly, kAttrReadOnly);
  files.SetAttr("C:\\app.ini", kAttrNormal);
  EXPECT_EQ(files.GetAttr("C:\\app.ini"), kAttrArchive);
  files.Open("C:\\app.ini", OpenMode::Output, 1);
  files.Close(1);
  files.Kill("C:\\app.ini");
  EXPECT_FALSE(fs::exists(C("app.ini")));
  EXPECT_EQ(files.GetAttr("C:\\"), kAttrDirectory);
  EXPECT_EQ(files.GetAttr("C:\\windows\\"), kAttrDirectory);
}

TEST_P(FilesTest, DirListsWithWildcardsAndAttributes) {
  fs::create_directories(C("t/sub"));
  for (const char* f : {"a.txt", "B.TXT", "readme", ".hidden", "sys.dat", "ro.txt", "long name.text"})
    WriteFile(C(std::string("t/") + f), f);
  ::chmod(C("t/ro.txt").c_str(), 0444);
  const bool xattrs = ::setxattr(C("t/sys.dat").c_str(), "user.probe", "1", 1, 0) == 0;
  if (xattrs) files.SetAttr("C:\\t\\sys.dat", kAttrSystem);

  using V = std::vector<std::string>;
  // Names come in the host's directory order after the leading "." and "..": a listing is compared as its
  // leading dot entries, in order, and the set of the names after them.
  auto inListingOrder = [](V names) {
    auto rest = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n != "." && n != ".."; });
    V lead(names.begin(), rest);
    V tail(rest, names.end());
    std::sort(tail.begin(), tail.end());
    return std::pair{lead, tail};
  };
  auto list = [&](const std::string& pattern, int attributes) {
    V names;
    for (std::string n = files.Dir(pattern, attributes); !n.empty(); n = files.Dir()) names.push_back(n);
    return inListingOrder(names);
  };
  struct Case {
    std::string pattern;
    int attributes;
    V names;
  };
  const V normal = xattrs ? V{"a.txt", "B.TXT", "long name.text", "readme", "ro.txt"}
                          : V{"a.txt", "B.TXT", "long name.text", "readme", "ro.txt", "sys.dat"};
  const Case cases[] = {
      {"C:\\t\\*.txt", kAttrNormal, {"a.txt", "B.TXT", "ro.txt"}},
      {"C:\\T\\*.*", kAttrNormal, normal},
      {"C:\\t\\", kAttrNormal, normal},
      {"C:\\t\\*.", kAttrNormal, {"readme"}},
      {"C:\\t\\?.txt", kAttrNormal, {"a.txt", "B.TXT"}},
      {"C:\\t\\README", kAttrNormal, {"readme"}},
      {"C:\\t\\" + kernel::ShortNameFor("long name.text"), kAttrNormal, {"long name.text"}},
      {"C:\\t\\*", kAttrDirectory, {".", "..", "a.txt", "B.TXT", "long name.text", "readme", "ro.txt", "sub"}},
      {"C:\\t\\.*", kAttrHidden, {".hidden"}},
      {"C:\\t\\sub", kAttrDirectory, {"sub"}},
      {"C:\\t\\sub", kAttrNormal, {}},
      {"C:\\t\\sub\\*.*", kAttrDirectory, {".", ".."}},
      {"C:\\nodir\\*.*", kAttrDirectory, {}},
      {"C:\\t\\*.*", kAttrVolume, {}},
  };
  for (const Case& c : cases) {
    if (!xattrs && c.attributes == kAttrDirectory && c.pattern == "C:\\t\\*") continue;
    EXPECT_EQ(list(c.pattern, c.attributes), inListingOrder(c.names)) << c.pattern << " " << c.attributes;
  }
  if (xattrs) {
    EXPECT_EQ(list("C:\\t\\s*", kAttrSystem), inListingOrder(V{"sys.dat"}));
    EXPECT_EQ(files.GetAttr("C:\\t\\sys.dat"), kAttrArchive | kAttrSystem);
  }
  // A drive root lists no "." entries; the current directory is the default.
  files.ChDir("C:\\t\\sub");
  files.ChDrive("C");
  EXPECT_TRUE(files.Dir("C:\\*.*", kAttrDirectory) != ".");
  EXPECT_EQ(list("", kAttrDirectory), inListingOrder(V{".", ".."}));
  // A new listing replaces one under way; a finished listing cannot be continued.
  EXPECT_FALSE(files.Dir("C:\\t\\*.txt").empty());
  EXPECT_EQ(files.Dir("C:\\t\\readme"), "readme");
  EXPECT_EQ(files.Dir(), "");
  EXPECT_EQ(ErrorOf([&] { files.Dir(); }), errInvalidProcedureCall);
  // A wildcard delete that meets a read-only file deletes nothing; otherwise it spares hidden and system files
  // and directories.
  EXPECT_EQ(ErrorOf([&] { files.Kill("C:\\t\\*.*"); }), errPathFileAccess);
  EXPECT_TRUE(fs::exists(C("t/a.txt")));
  files.SetAttr("C:\\t\\ro.txt", kAttrNormal);
  files.Kill("C:\\t\\*.*");
  EXPECT_TRUE(fs::exists(C("t/.hidden")));
  EXPECT_TRUE(fs::exists(C("t/sub")));
  EXPECT_EQ(fs::exists(C("t/sys.dat")), xattrs);
  for (const char* f : {"a.txt", "B.TXT", "readme", "ro.txt", "long name.text"})
    EXPECT_FALSE(fs::exists(C(std::string("t/") + f))) << f;
}

TEST_P(FilesTest, CopyRenameAndDirectories) {
  WriteFile(C("src.txt"), "contents");
  std::tm tm{};
  tm.tm_year = 2001 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  struct timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  ::utimensat(AT_FDCWD, C("src.txt").c_str(), times, 0);
  const Date expected{DateSerial(2001, 2, 3).value + (4 * 3600 + 5 * 60 + 6) / 86400.0};
  EXPECT_NEAR(files.FileDateTime("C:\\SRC.TXT").value, expected.value, 1e-9);
  Date answered;
  EXPECT_EQ(files.TryFileDateTime("C:\\SRC.TXT", answered), 0);
  EXPECT_NEAR(answered.value, expected.value, 1e-9);
  EXPECT_EQ(files.TryFileDateTime("C:\\MISSING.TXT", answered), errFileNotFound);
  EXPECT_EQ(files.TryFileDateTime("C:\\nodir\\x.txt", answered), errPathNotFound);

  files.MkDir("C:\\Program Files\\Melodora32");
  files.FileCopy("C:\\src.txt", "C:\\Program Files\\Melodora32\\dst.txt");
  EXPECT_EQ(ReadFile(C("Program Files/Melodora32/dst.txt")), "contents");
  EXPECT_EQ(files.FileLen("C:\\Program Files\\Melodora32\\DST.TXT"), 8);
  EXPECT_NEAR(files.FileDateTime("C:\\Program Files\\Melodora32\\dst.txt").value, expected.value, 1e-9);
  // Copying over an existing file replaces it whole, and leaves no temporary file.
  WriteFile(C("big.txt"), std::string(100000, 'b'));
  files.FileCopy("C:\\big.txt", "C:\\Program Files\\Melodora32\\dst.txt");
  EXPECT_EQ(files.FileLen("C:\\Program Files\\Melodora32\\dst.txt"), 100000);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(C("Program Files/Melodora32"))) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"dst.txt"});

  files.Name("C:\\Program Files\\Melodora32\\dst.txt", "C:\\moved.txt");
  EXPECT_TRUE(fs::exists(C("moved.txt")));
  files.Name("C:\\moved.txt", "C:\\moved.txt");  // given back its own name: it stays
  EXPECT_TRUE(fs::exists(C("moved.txt")));
  files.Name("C:\\Program Files\\Melodora32", "C:\\Program Files\\Renamed");
  EXPECT_TRUE(fs::is_directory(C("Program Files/Renamed")));
  files.RmDir("C:\\Program Files\\Renamed");
  EXPECT_FALSE(fs::exists(C("Program Files/Renamed")));
  // A Windows path never leaves its drive, whatever its dots.
  files.MkDir("C:\\..\\..\\escape");
  EXPECT_TRUE(fs::is_directory(C("escape")));
  EXPECT_FALSE(fs::exists(t.root / "escape"));
}

TEST_P(FilesTest, RelativePathsUseTheMachinesCurrentDirectories) {
  const fs::path hostCwd = fs::current_path();
  fs::create_directories(t.root / "d" / "sub");
  t.M().MapDrive('D', t.root / "d");
  EXPECT_EQ(files.CurDir(), "C:\\");
  files.ChDir("D:\\sub");
  EXPECT_EQ(files.CurDir(), "C:\\");  // ChDir does not change the drive
  EXPECT_EQ(files.CurDir("d"), "D:\\sub");
  files.ChDrive("d:");
  EXPECT_EQ(files.CurDir(), "D:\\sub");
  files.Open("rel.txt", OpenMode::Output, 1);
  files.Print(1, "r");
  files.Close(1);
  EXPECT_EQ(ReadFile(t.root / "d" / "sub" / "rel.txt"), "r\r\n");
  files.Open("C:rel.txt", OpenMode::Output, 1);
  files.Close(1);
  EXPECT_TRUE(fs::exists(C("rel.txt")));
  files.ChDrive("");
  EXPECT_EQ(files.CurDir(), "D:\\sub");
  EXPECT_EQ(fs::current_path(), hostCwd);
}

// A directory larger than one read of the host's directory stream is listed whole, each name once.
TEST_P(FilesTest, DirListsALargeDirectoryWhole) {
  fs::create_directories(C("many"));
  std::vector<std::string> made;
  for (int i = 0; i < 700; ++i) {
    std::string name = std::to_string(i) + std::string(static_cast<std::size_t>(i % 200), 'n') + ".dat";
    WriteFile(C("many/" + name), "");
    made.push_back(name);
  }
  std::vector<std::string> listed;
  for (std::string n = files.Dir("C:\\many\\*.dat"); !n.empty(); n = files.Dir()) listed.push_back(n);
  std::sort(made.begin(), made.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, made);
}

// Asking the same directory again gives what is there now, whatever changed in between and whoever changed it,
// and a listing whose first name was answered from before goes on to the others.
TEST_P(FilesTest, DirAskedAgainSeesEveryChange) {
  fs::create_directories(C("kept"));
  WriteFile(C("kept/a.dat"), "");
  WriteFile(C("kept/b.dat"), "");
  auto listing = [&](const std::string& pattern, int attributes = kAttrNormal) {
    std::vector<std::string> names;
    for (std::string n = files.Dir(pattern, attributes); !n.empty(); n = files.Dir()) names.push_back(n);
    return names;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<std::string> first = listing("C:\\kept\\*.dat");
  EXPECT_EQ(sorted(first), (std::vector<std::string>{"a.dat", "b.dat"}));
  EXPECT_EQ(listing("C:\\kept\\*.dat"), first);
  EXPECT_EQ(ErrorOf([&] { files.Dir(); }), 5);

  struct Change {
    const char* what;
    std::function<void()> make;
    int attributes;
    std::vector<std::string> expected;
  };
  const Change changes[] = {
      {"a file made", [&] { WriteFile(C("kept/c.dat"), ""); }, kAttrNormal, {"a.dat", "b.dat", "c.dat"}},
      {"files removed and one made",
       [&] {
         for (const char* n : {"a.dat", "b.dat", "c.dat"}) fs::remove(C("kept") / n);
         WriteFile(C("kept/z.dat"), "");
       },
       kAttrNormal,
       {"z.dat"}},
      {"hidden by another program",
       [&] { ASSERT_EQ(::setxattr(C("kept/z.dat").c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0); },
       kAttrNormal,
       {}},
      {"hidden, asked for", [] {}, kAttrHidden, {"z.dat"}},
      {"renamed", [&] { fs::rename(C("kept/z.dat"), C("kept/y.dat")); }, kAttrHidden, {"y.dat"}},
      {"removed", [&] { fs::remove(C("kept/y.dat")); }, kAttrHidden, {}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(sorted(listing("C:\\kept\\*.dat", c.attributes)), c.expected);
    EXPECT_EQ(sorted(listing("C:\\kept\\*.dat", c.attributes)), c.expected);
  }
}

// A file closed here may be opened again through what the machine kept of it; whatever another program did to
// the name in between, the new open reads the file the name holds now.
TEST_P(FilesTest, ReopenedFileIsTheOneThereNow) {
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"replaced by a rename",
       [&] {
         WriteFile(C("other.txt"), "new\r\n");
         fs::rename(C("other.txt"), C("same.txt"));
       }},
      {"removed and made anew",
       [&] {
         fs::remove(C("same.txt"));
         WriteFile(C("same.txt"), "new\r\n");
       }},
      {"written in place", [&] { WriteFile(C("same.txt"), "new\r\n"); }},
      {"nothing", [&] {}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    WriteFile(C("same.txt"), "old\r\n");
    const int n = files.FreeFile();
    files.Open("C:\\same.txt", OpenMode::Input, n);
    EXPECT_EQ(files.LineInput(n), "old");
    files.Close(n);
    const bool changed = std::string(c.what) != "nothing";
    c.make();
    files.Open("C:\\SAME.TXT", OpenMode::Input, n);
    EXPECT_EQ(files.LineInput(n), changed ? "new" : "old");
    EXPECT_TRUE(files.Eof(n));
    files.Close(n);
  }
  // An empty file made and closed, then written by another program, is opened with what it holds.
  const int n = files.FreeFile();
  files.Open("C:\\made.txt", OpenMode::Output, n);
  files.Close(n);
  WriteFile(C("made.txt"), "theirs\r\n");
  files.Open("C:\\made.txt", OpenMode::Input, n);
  EXPECT_EQ(files.LineInput(n), "theirs");
  files.Close(n);
}

// Names are found in any case however the directory changed since it was last looked through: a large one (whose
// listing the machine keeps between lookups) and a small one, by names this process made and by names made
// beside it.
TEST_P(FilesTest, NamesAreFoundInAnyCaseAfterTheDirectoryChanges) {
  for (const std::string dir : {"big", "small"}) {
    SCOPED_TRACE(dir);
    fs::create_directories(C(dir));
    const int others = dir == "big" ? 600 : 3;
    for (int i = 0; i < others; ++i) WriteFile(C(dir + "/file" + std::to_string(i) + ".dat"), "x");
    const std::string w = "C:\\" + dir + "\\";
    auto host = [&](const std::string& path) -> std::string {
      kernel::Resolution r = t.M().Resolve(path);
      return r.ok() ? r.names.back() : "";
    };
    // A miss first, so that the directory has been looked through.
    EXPECT_EQ(host(w + "mixed.txt"), "");
    // Made here in one case, found in another.
    files.Open(w + "Mixed.Txt", OpenMode::Output, 1);
    files.Close(1);
    EXPECT_EQ(host(w + "MIXED.TXT"), "Mixed.Txt");
    EXPECT_EQ(files.FileLen(w + "mixed.txt"), 0);
    // Deleted: gone in every case; made again in another case: found as it is now.
    files.Kill(w + "MIXED.txt");
    EXPECT_EQ(host(w + "mixed.txt"), "");
    files.Open(w + "MIXED.txt", OpenMode::Output, 1);
    files.Print(1, "again");
    files.Close(1);
    EXPECT_EQ(host(w + "Mixed.Txt"), "MIXED.txt");
    // Renamed: found under its new name only; a long name also by its short alias.
    files.Name(w + "mixed.TXT", w + "Renamed Long Name.Text");
    EXPECT_EQ(host(w + "mixed.txt"), "");
    EXPECT_EQ(host(w + "renamed long name.text"), "Renamed Long Name.Text");
    EXPECT_EQ(host(w + kernel::ShortNameFor("Renamed Long Name.Text")), "Renamed Long Name.Text");
    // A directory made here, and a file in it.
    files.MkDir(w + "NewDir");
    files.Open(w + "newdir\\Inner.Ini", OpenMode::Output, 1);
    files.Close(1);
    EXPECT_EQ(files.FileLen(w + "NEWDIR\\inner.ini"), 0);
    // The directory replaced by another of the same name: its own entries count.
    fs::remove_all(C(dir));
    fs::create_directories(C(dir));
    WriteFile(C(dir + "/Replaced.Txt"), "r");
    EXPECT_EQ(host(w + "replaced.txt"), "Replaced.Txt");
    EXPECT_EQ(host(w + "file1.dat"), "");
  }
  // A small directory is looked through again whenever a name is missing after it changed, so a name made beside
  // this process is found in another case at once.
  EXPECT_EQ(ErrorOf([&] { files.FileLen("C:\\small\\outside.txt"); }), errFileNotFound);
  WriteFile(C("small/Outside.Txt"), "made elsewhere");
  EXPECT_EQ(files.FileLen("C:\\small\\OUTSIDE.TXT"), 14);
  // So also in a directory that had long been unchanged when it was looked through.
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, C("small").c_str(), longAgo, 0), 0);
  EXPECT_EQ(ErrorOf([&] { files.FileLen("C:\\small\\later.txt"); }), errFileNotFound);
  WriteFile(C("small/Later.Txt"), "later");
  EXPECT_EQ(files.FileLen("C:\\small\\LATER.TXT"), 5);
}

}  // namespace
}  // namespace platform::runtime
