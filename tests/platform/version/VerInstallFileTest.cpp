/*
 * Runs VerInstallFileA against real files under a test prefix and judges each call by its result
 * bits, the bytes and times left on disk, and the temporary copies left beside the destination. A
 * test puts a source on the media, prepares the destination, and goes through Call, which hands
 * over the fixture's name buffer and its length. Both are input as well as output: after a refused
 * install the buffer names the kept copy, and a forced call with the buffer as returned picks that
 * copy up. A call that is to start fresh therefore needs ResetBuffer first. The compressed tests
 * reuse all this with a source packed by mscompress.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>

#include "platform/kernel/Process.h"
#include "platform/version/Compression.h"
#include "platform/version/Version.h"
#include "platform/version/VersionTestSupport.h"
#include "support/WinePeer.h"

namespace platform::version {
namespace {

namespace fs = std::filesystem;
using testsupport::PeImageDesign;
using version_test::ImageBytes;
using version_test::TestPrefix;

// The arguments are the properties the installer compares; the rest keeps the defaults of
// PeImageDesign. Two images that name only a version therefore differ in nothing else, and a case
// can provoke one result bit at a time.
PeImageDesign Image(std::array<std::uint16_t, 4> version, WORD language = 0x0409, WORD codePage = 1252,
                    DWORD type = VFT_DLL) {
  PeImageDesign peImage;
  peImage.fileVersion = version;
  peImage.translations = {{language, codePage}};
  peImage.fileType = type;
  return peImage;
}

// A file just written carries the current time, so finding this value on an installed file shows
// that the source's time was carried over.
constexpr time_t kSourceTime = 946684800;  // 2000-01-01, far from "now"

// Sets access and modification time alike. The ASSERT leaves only this helper: the test is marked
// as failed, but its caller runs on.
void SetModificationTime(const fs::path& p, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A file that cannot be examined gives 0, which never equals kSourceTime, so a missing destination
// fails the comparison of times. Fractions of a second are dropped.
time_t ModificationTime(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The service's temporary copies in a directory.
std::set<std::string> TempCopies(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    // "VER", four characters and ".TMP" make 11, with the extension starting at index 7. The size
    // has to be tested before substr(7), which throws for a name shorter than seven characters.
    if (n.rfind("VER", 0) == 0 && n.size() == 11 && n.substr(7) == ".TMP") names.insert(n);
  }
  return names;
}

// A machine with C:\media (the sources) and C:\app (the destination), and InstallOneFile's way of calling.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Media());
    fs::create_directories(App());
  }
  fs::path Media() const { return prefix_.C() / "media"; }
  fs::path App() const { return prefix_.C() / "app"; }

  // The time is set after the content, because writing the file would set it to the present again.
  void PutSource(const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(Media() / name, bytes);
    SetModificationTime(Media() / name, kSourceTime);
  }

  // The defaults spell the source directory in capitals although it is created as "media", so an
  // ordinary call also depends on names being matched without regard to case. Since tmp_ and
  // tmpLen_ go in as the previous call left them, two calls in a row act as the first and second
  // step of one installation.
  DWORD Call(DWORD flags, const char* src = "LIB.DLL", const char* dest = "LIB.DLL", const char* srcDir = "C:\\MEDIA\\",
             const char* destDir = "C:\\app\\", const char* curDir = nullptr) {
    return service_.VerInstallFileA(flags, src, dest, srcDir, destDir, curDir, tmp_, &tmpLen_);
  }
  // Forgets any copy named by an earlier call and restores the length, which a call may have
  // changed to the size of a name. 255 stays one below the array's real size.
  void ResetBuffer() {
    std::memset(tmp_, 0, sizeof tmp_);
    tmpLen_ = 255;
  }

  // Has to stand before service_, which is built from prefix_.M(): members are initialised in the
  // order of their declaration.
  TestPrefix prefix_;
  VersionService service_{prefix_.M()};
  char tmp_[256] = {};
  UINT tmpLen_ = 255;
};

TEST_F(Install, ResultBitsFollowTheComparisonAndAForcedCallInstallsTheCopy) {
  // What stands under the destination name before the call. Placeholder is a file of zero bytes,
  // Text one with content but no version; only Image makes use of Case::existing.
  enum class There { Nothing, Placeholder, Text, Image };
  struct Case {
    const char* what;
    There there;
    PeImageDesign existing;
    PeImageDesign source;
    DWORD expected;
  };
  // These two bits come with each refusal in the table; the reason bits are added to them, and
  // several reasons can be set at once.
  const DWORD conflict = VIF_MISMATCH | VIF_TEMPFILE;
  const Case cases[] = {
      {"nothing there", There::Nothing, {}, Image({1, 0, 0, 0}), 0},
      {"empty placeholder", There::Placeholder, {}, Image({1, 0, 0, 0}), 0},
      {"file without a version", There::Text, {}, Image({1, 0, 0, 0}), 0},
      {"source newer", There::Image, Image({1, 0, 0, 5}), Image({1, 0, 1, 0}), 0},
      {"same version", There::Image, Image({1, 2, 0, 0}), Image({1, 2, 0, 0}), 0},
      {"source older", There::Image, Image({2, 0, 0, 0}), Image({1, 9, 9, 9}), VIF_SRCOLD | conflict},
      // Compared as the unsigned words they are: 0.40000 is newer than 0.2.
      {"source older, high words", There::Image, Image({0, 40000, 0, 0}), Image({0, 2, 0, 0}), VIF_SRCOLD | conflict},
      {"other language", There::Image, Image({1, 0, 0, 0}, 0x0407), Image({1, 0, 0, 0}, 0x0409),
       VIF_DIFFLANG | conflict},
      {"older and other language", There::Image, Image({3, 0, 0, 0}, 0x040C), Image({1, 0, 0, 0}),
       VIF_SRCOLD | VIF_DIFFLANG | conflict},
      {"other code page this system shows", There::Image, Image({1, 0, 0, 0}, 0x0409, 1200), Image({1, 0, 0, 0}),
       VIF_DIFFLANG | conflict},
      {"code page this system cannot show", There::Image, Image({1, 0, 0, 0}), Image({1, 0, 0, 0}, 0x0409, 1250),
       VIF_DIFFLANG | VIF_DIFFCODEPG | conflict},
      {"other file type", There::Image, Image({1, 0, 0, 0}, 0x0409, 1252, VFT_APP), Image({1, 0, 0, 0}),
       VIF_DIFFTYPE | conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetBuffer();
    // The whole directory goes, because an earlier case may leave its installed file and, where
    // the source was older, also its kept copy. Either would upset the check for exactly one copy.
    fs::remove_all(App());
    fs::create_directories(App());
    const std::string source = ImageBytes(c.source);
    PutSource("LIB.DLL", source);
    // The name already there differs in case from the one asked for; it is the one that stays.
    const fs::path installed = App() / (c.there == There::Nothing ? "LIB.DLL" : "Lib.dll");
    // Stays empty for a placeholder, so the write below creates a file of zero bytes.
    std::string before;
    if (c.there == There::Text) before = "plain text";
    if (c.there == There::Image) before = ImageBytes(c.existing);
    if (c.there != There::Nothing) testsupport::WriteFile(installed, before);

    const DWORD result = Call(0);
    EXPECT_EQ(result, c.expected);
    if (result == 0) {
      // Installed, with the source's time; no copy left.
      EXPECT_TRUE(testsupport::ReadFile(installed) == source);
      EXPECT_EQ(ModificationTime(installed), kSourceTime);
      EXPECT_TRUE(TempCopies(App()).empty());
      continue;
    }
    // The file there is untouched; the copy is kept, and its name handed back.
    EXPECT_TRUE(testsupport::ReadFile(installed) == before);
    // Has to be an ASSERT: the lines below use tmp_ as a file name, and an empty one would stand
    // for the directory itself.
    ASSERT_EQ(TempCopies(App()), std::set<std::string>{tmp_});
    // The returned length counts the terminating NUL: 11 characters give 12.
    EXPECT_EQ(tmpLen_, std::strlen(tmp_) + 1);
    EXPECT_TRUE(testsupport::ReadFile(App() / tmp_) == source);
    if ((result & VIF_SRCOLD) != 0) continue;  // the caller keeps the newer file and removes the copy

    // The forced second call, with the same names and the buffer as returned, installs the copy.
    EXPECT_EQ(Call(VIFF_FORCEINSTALL), 0u);
    EXPECT_TRUE(testsupport::ReadFile(installed) == source);
    EXPECT_EQ(ModificationTime(installed), kSourceTime);
    EXPECT_TRUE(TempCopies(App()).empty());
  }
}

// In each step the source is not newer than what it would replace or is the very same image, so
// the outcome turns on where the forced call takes its bytes from: a copy named as source, the
// media, or a file that the buffer merely happens to name.
TEST_F(Install, TheForcedCallAlsoTakesTheCopyAsItsSourceOrReadsTheSourceAgain) {
  const std::string older = ImageBytes(Image({1, 0, 0, 0}));
  const std::string newer = ImageBytes(Image({5, 0, 0, 0}));
  PutSource("LIB.DLL", older);

  // The copy named as the source, in the destination directory, with the buffer cleared: it is moved.
  testsupport::WriteFile(App() / "LIB.DLL", newer);
  ASSERT_EQ(Call(0), VIF_SRCOLD | VIF_MISMATCH | VIF_TEMPFILE);
  // Kept aside because ResetBuffer wipes the name, which is needed as the source of the next call.
  const std::string copy = tmp_;
  ResetBuffer();
  EXPECT_EQ(Call(VIFF_FORCEINSTALL, copy.c_str(), "LIB.DLL", "C:\\app\\"), 0u);
  EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == older);
  EXPECT_TRUE(TempCopies(App()).empty());

  // No copy handed back: the source is read again.
  testsupport::WriteFile(App() / "LIB.DLL", newer);
  ResetBuffer();
  EXPECT_EQ(Call(VIFF_FORCEINSTALL), 0u);
  EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == older);
  EXPECT_TRUE(TempCopies(App()).empty());

  // A buffer naming some other file of the directory never moves that file.
  testsupport::WriteFile(App() / "OTHER.DLL", newer);
  std::strcpy(tmp_, "OTHER.DLL");
  EXPECT_EQ(Call(VIFF_FORCEINSTALL), 0u);
  EXPECT_TRUE(testsupport::ReadFile(App() / "OTHER.DLL") == newer);
  EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == older);
}

TEST_F(Install, FailuresLeaveTheDestinationAsItWas) {
  struct Case {
    const char* what;
    // Runs after source and destination have been written, so it can spoil a state that would
    // otherwise install without complaint.
    std::function<void()> arrange;
    const char* src;
    const char* destDir;
    DWORD expected;
  };
  const std::string existing = ImageBytes(Image({1, 0, 0, 0}));
  const Case cases[] = {
      {"missing source", [] {}, "MISSING.DLL", "C:\\app\\", VIF_CANNOTREADSRC},
      {"source in a missing directory", [] {}, "NODIR\\LIB.DLL", "C:\\app\\", VIF_CANNOTREADSRC},
      {"source is a directory", [this] { fs::create_directories(Media() / "FOLDER.DLL"); }, "FOLDER.DLL", "C:\\app\\",
       VIF_CANNOTREADSRC},
      {"missing destination directory", [] {}, "LIB.DLL", "C:\\app\\missing\\", VIF_CANNOTCREATE},
      {"write-protected destination", [this] { ::chmod((App() / "lib.dll").c_str(), 0444); }, "LIB.DLL", "C:\\app\\",
       VIF_WRITEPROT},
      {"destination is a directory",
       [this] {
         // The file has to go first, since no directory can be created where a regular file
         // stands. The subdirectory "inside" keeps the new directory from being empty, so it
         // cannot be removed as an empty one could.
         fs::remove(App() / "lib.dll");
         fs::create_directories(App() / "lib.dll" / "inside");
       },
       "LIB.DLL", "C:\\app\\", VIF_CANNOTDELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetBuffer();
    PutSource("LIB.DLL", ImageBytes(Image({2, 0, 0, 0})));
    // remove_all also clears a directory with content, which fs::remove would refuse with an
    // exception.
    fs::remove_all(App() / "lib.dll");
    testsupport::WriteFile(App() / "lib.dll", existing);
    c.arrange();
    EXPECT_EQ(Call(0, c.src, "lib.dll", "C:\\MEDIA\\", c.destDir), c.expected);
    // Once a case has turned the destination into a directory there are no bytes to compare. With
    // the missing destination directory the check still applies, as lib.dll in C:\app must not be
    // touched by a call aimed elsewhere.
    if (fs::is_regular_file(App() / "lib.dll")) {
      EXPECT_TRUE(testsupport::ReadFile(App() / "lib.dll") == existing);
    }
    EXPECT_TRUE(TempCopies(App()).empty());
    ::chmod((App() / "lib.dll").c_str(), 0644);
  }
}

// The images differ only in language, so the first call refuses and leaves a copy. The forced call
// drops the comparison bits but still meets the write protection; it must hand back the same name
// and make no second copy, or a retry would lose track of the first.
TEST_F(Install, AForcedCallKeepsItsCopyForRetriesUntilTheDestinationCanBeWritten) {
  PutSource("LIB.DLL", ImageBytes(Image({1, 0, 0, 0}, 0x0409)));
  testsupport::WriteFile(App() / "LIB.DLL", ImageBytes(Image({1, 0, 0, 0}, 0x0407)));
  ASSERT_EQ(Call(0), VIF_DIFFLANG | VIF_MISMATCH | VIF_TEMPFILE);
  const std::string copy = tmp_;

  ::chmod((App() / "LIB.DLL").c_str(), 0444);
  EXPECT_EQ(Call(VIFF_FORCEINSTALL), VIF_WRITEPROT | VIF_TEMPFILE);
  EXPECT_EQ(std::string(tmp_), copy);
  EXPECT_EQ(TempCopies(App()), std::set<std::string>{copy});

  ::chmod((App() / "LIB.DLL").c_str(), 0644);
  EXPECT_EQ(Call(VIFF_FORCEINSTALL), 0u);
  EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == ImageBytes(Image({1, 0, 0, 0}, 0x0409)));
  EXPECT_TRUE(TempCopies(App()).empty());
}

TEST_F(Install, ANameThatDoesNotFitTheBufferGivesItsSizeAndNoCopy) {
  PutSource("LIB.DLL", ImageBytes(Image({1, 0, 0, 0})));
  testsupport::WriteFile(App() / "LIB.DLL", ImageBytes(Image({2, 0, 0, 0})));
  // The array itself is large enough; only the stated length is short. The service has to go by
  // that number, report the 12 it needs, and set VIF_BUFFTOOSMALL in place of VIF_TEMPFILE,
  // because a copy whose name cannot be returned would be left behind unnoticed.
  tmpLen_ = 5;
  const DWORD result = Call(0);
  EXPECT_EQ(result, VIF_SRCOLD | VIF_MISMATCH | VIF_BUFFTOOSMALL);
  EXPECT_EQ(tmpLen_, 12u);  // "VERxxxx.TMP" and its NUL
  EXPECT_TRUE(TempCopies(App()).empty());
}

TEST_F(Install, AnOlderCopyInTheCurrentDirectoryIsComparedAndThenRemoved) {
  fs::create_directories(prefix_.C() / "old");
  struct Case {
    DWORD flags;
    bool oldKept;
  };
  for (const Case& c : {Case{0, false}, Case{VIFF_DONTDELETEOLD, true}}) {
    ResetBuffer();
    fs::remove(App() / "LIB.DLL");
    testsupport::WriteFile(prefix_.C() / "old" / "lib.dll", ImageBytes(Image({2, 0, 0, 0})));
    PutSource("LIB.DLL", ImageBytes(Image({1, 0, 0, 0})));
    EXPECT_EQ(Call(c.flags, "LIB.DLL", "LIB.DLL", "C:\\MEDIA\\", "C:\\app\\", "C:\\old\\"),
              VIF_SRCOLD | VIF_MISMATCH | VIF_TEMPFILE);
    // Clears away the copy kept by the refused call. The buffer still names it, but the next call
    // is not forced and installs from the source.
    fs::remove(App() / tmp_);

    PutSource("LIB.DLL", ImageBytes(Image({3, 0, 0, 0})));
    EXPECT_EQ(Call(c.flags, "LIB.DLL", "LIB.DLL", "C:\\MEDIA\\", "C:\\app\\", "C:\\old\\"), 0u);
    EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == ImageBytes(Image({3, 0, 0, 0})));
    EXPECT_EQ(fs::exists(prefix_.C() / "old" / "lib.dll"), c.oldKept);
  }
}

TEST_F(Install, ShortNamesReachTheLongNamedDestination) {
  fs::create_directories(prefix_.C() / "Program Files" / "Melodora Catalogue");
  // The destination has to exist before its short name can be asked for. Being empty, it has no
  // version to compare, so the install is not refused.
  testsupport::WriteFile(prefix_.C() / "Program Files" / "Melodora Catalogue" / "Catalogue Engine.dll", "");
  PutSource("Catalogue Engine.dll", ImageBytes(Image({1, 0, 0, 0})));
  auto srcDir = prefix_.M().ShortPath("C:\\media");
  auto srcFile = prefix_.M().ShortPath("C:\\media\\Catalogue Engine.dll");
  auto destDir = prefix_.M().ShortPath("C:\\Program Files\\Melodora Catalogue");
  auto destFile = prefix_.M().ShortPath("C:\\Program Files\\Melodora Catalogue\\Catalogue Engine.dll");
  ASSERT_TRUE(srcDir && srcFile && destDir && destFile);
  // Gives what follows the last backslash: "C:\A\B.DLL" becomes "B.DLL". Without a backslash npos
  // + 1 wraps to 0 and the whole string is returned.
  auto namePart = [](const std::string& p) { return p.substr(p.find_last_of('\\') + 1); };
  // The strings made by namePart are temporaries, but they live until the call has returned, so
  // the pointers passed stay valid.
  EXPECT_EQ(Call(0, namePart(*srcFile).c_str(), namePart(*destFile).c_str(), srcDir->c_str(), destDir->c_str()), 0u);
  EXPECT_TRUE(testsupport::ReadFile(prefix_.C() / "Program Files" / "Melodora Catalogue" / "Catalogue Engine.dll") ==
              ImageBytes(Image({1, 0, 0, 0})));
}

// A full disk, made with a file-size limit in a child process: its writes fail with EFBIG, which the service
// takes as a full disk (mounting a small tmpfs would need privileges the test cannot count on). Whatever stood
// under the destination name stays: a file with content, an empty placeholder (filled in place, then emptied
// again), or nothing.
TEST_F(Install, AFullDiskGivesOutOfSpaceAndLeavesNothingHalfWritten) {
  std::string big = ImageBytes(Image({4, 0, 0, 0}));
  // The padding follows the image, so its version can still be read, while 256 KiB is well over
  // the 16 KiB limit set below and the write has to fail partway.
  big.resize(256 * 1024, 'z');
  // An empty string and nullopt are different cases: a file of zero bytes must still be there
  // afterwards, an absent one must not have appeared.
  const std::optional<std::string> befores[] = {ImageBytes(Image({1, 0, 0, 0})), std::string(), std::nullopt};
  for (const std::optional<std::string>& before : befores) {
    SCOPED_TRACE(!before ? "no destination" : before->empty() ? "empty placeholder" : "older file");
    ResetBuffer();
    PutSource("LIB.DLL", big);
    fs::remove(App() / "LIB.DLL");
    if (before) testsupport::WriteFile(App() / "LIB.DLL", *before);

    // The result is a DWORD, of which an exit status would carry only the low 8 bits, so the child
    // sends it through a pipe.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in a child because it would otherwise hold for the remaining tests too, and
    // an unprivileged process cannot raise a lowered hard limit again. SIGXFSZ has to be ignored,
    // as by default it ends the process before write can return EFBIG. Leaving with _exit keeps
    // the child from running the test framework's code and the fixture's destructors a second
    // time.
    if (child == 0) {
      ::close(pipeFds[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {16 * 1024, 16 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      DWORD result = Call(0);
      // The file-size limit does not apply to pipes, so the answer gets through.
      ssize_t written = ::write(pipeFds[1], &result, sizeof result);
      ::_exit(written == sizeof result ? 0 : 1);
    }
    ::close(pipeFds[1]);
    DWORD result = 0xFFFFFFFF;
    // The parent has closed its own write end, so if the child dies without answering, read
    // returns 0 and the test fails instead of waiting for ever.
    ASSERT_EQ(::read(pipeFds[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(result, VIF_OUTOFSPACE);
    if (before) {
      EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == *before);
    } else {
      EXPECT_FALSE(fs::exists(App() / "LIB.DLL"));
    }
    EXPECT_TRUE(TempCopies(App()).empty());
  }
}

// An empty placeholder is filled where it stands; one that is also known under another name is not, so that
// the other name stays empty.
TEST_F(Install, AnEmptyPlaceholderIsFilledInPlaceUnlessItHasAnotherName) {
  // The inode number tells the two ways apart: filling in place keeps it, replacing the file gives
  // a new one. In the linked pass OTHER.DLL still holds the old inode, so the new file cannot be
  // given the same number by chance.
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "second link" : "one link");
    ResetBuffer();
    fs::remove(App() / "LIB.DLL");
    fs::remove(App() / "OTHER.DLL");
    PutSource("LIB.DLL", ImageBytes(Image({2, 0, 0, 0})));
    testsupport::WriteFile(App() / "LIB.DLL", "");
    if (linked) fs::create_hard_link(App() / "LIB.DLL", App() / "OTHER.DLL");
    struct stat before {};
    ASSERT_EQ(::stat((App() / "LIB.DLL").c_str(), &before), 0);

    EXPECT_EQ(Call(0), 0u);
    struct stat after {};
    ASSERT_EQ(::stat((App() / "LIB.DLL").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, !linked);
    EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == ImageBytes(Image({2, 0, 0, 0})));
    EXPECT_EQ(ModificationTime(App() / "LIB.DLL"), kSourceTime);
    if (linked) {
      EXPECT_TRUE(testsupport::ReadFile(App() / "OTHER.DLL").empty());
    }
    EXPECT_TRUE(TempCopies(App()).empty());
  }
}

// Adds a packed source to the fixture. The tests need the mscompress program, and ML_REQUIRE_PEER
// states that need before any of them uses it.
class CompressedInstall : public Install {
 protected:
  void SetUp() override {
    // The base creates the media directory that PutCompressed writes into.
    Install::SetUp();
    compress_ = testsupport::FindOnPath("mscompress").value_or(fs::path());
    ML_REQUIRE_PEER(!compress_.empty(), "mscompress not installed (package mscompress)");
  }
  // Writes the image compressed as LIB.DL_ on the media.
  void PutCompressed(const std::string& bytes) {
    testsupport::WriteFile(Media() / "LIB.DLL", bytes);
    // Runs in the media directory with a bare file name, so the packed file appears beside the
    // original as LIB.DLL_.
    kernel::HostCommand command{compress_, {"LIB.DLL"}, Media(), {}};
    ASSERT_EQ(kernel::HostProcess::Start(command).Wait(), 0);
    fs::rename(Media() / "LIB.DLL_", Media() / "LIB.DL_");
    // With the plain file gone, only the packed one can supply the content, so a test cannot pass
    // by reading the wrong source.
    fs::remove(Media() / "LIB.DLL");
    SetModificationTime(Media() / "LIB.DL_", kSourceTime);
    ASSERT_TRUE(IsCompressed(Media() / "LIB.DL_"));
  }
  fs::path compress_;
};

TEST_F(CompressedInstall, ExpandsTheSourceAndComparesWhatItHolds) {
  const std::string newer = ImageBytes(Image({2, 0, 0, 0}));
  PutCompressed(newer);
  // The version of a compressed file on the media is that of what it holds.
  DWORD size = service_.GetFileVersionInfoSizeA("C:\\MEDIA\\LIB.DL_", nullptr);
  ASSERT_GT(size, 0u) << service_.GetLastError();
  std::vector<BYTE> block(size);
  ASSERT_TRUE(service_.GetFileVersionInfoA("C:\\MEDIA\\LIB.DL_", 0, size, block.data()));
  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &fixed, &length));
  // Version 2.0 has 2 in the high word and 0 in the low word, which makes 0x00020000.
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS, DWORD{2} << 16);

  testsupport::WriteFile(App() / "LIB.DLL", ImageBytes(Image({1, 0, 0, 0})));
  EXPECT_EQ(Call(0, "LIB.DL_", "LIB.DLL"), 0u);
  EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == newer);
  EXPECT_EQ(ModificationTime(App() / "LIB.DLL"), kSourceTime);

  ResetBuffer();
  PutCompressed(ImageBytes(Image({1, 5, 0, 0})));
  EXPECT_EQ(Call(0, "LIB.DL_", "LIB.DLL"), VIF_SRCOLD | VIF_MISMATCH | VIF_TEMPFILE);
  EXPECT_TRUE(testsupport::ReadFile(App() / tmp_) == ImageBytes(Image({1, 5, 0, 0})));
}

TEST_F(CompressedInstall, ADamagedCompressedSourceCannotBeRead) {
  PutCompressed(ImageBytes(Image({2, 0, 0, 0})));
  const std::string packed = testsupport::ReadFile(Media() / "LIB.DL_");
  // The start of the file stays as it was and the second half of its data is missing. Both the
  // version query and the install have to notice this, and the install has to do so without
  // leaving a partly expanded copy.
  testsupport::WriteFile(Media() / "LIB.DL_", packed.substr(0, packed.size() / 2));
  const std::string existing = ImageBytes(Image({1, 0, 0, 0}));
  testsupport::WriteFile(App() / "LIB.DLL", existing);
  EXPECT_EQ(service_.GetFileVersionInfoSizeA("C:\\MEDIA\\LIB.DL_", nullptr), 0u);
  EXPECT_EQ(Call(0, "LIB.DL_", "LIB.DLL"), VIF_CANNOTREADSRC);
  EXPECT_TRUE(testsupport::ReadFile(App() / "LIB.DLL") == existing);
  EXPECT_TRUE(TempCopies(App()).empty());
}

}  // namespace
}  // namespace platform::version
