/*
 * Tests copies that a VersionService makes of source files before their install is asked for. Each
 * test builds sources under a temporary prefix, offers them with a tag and an announced size,
 * usually waits for the worker, then installs and compares bytes, names and times. The wait
 * matters: without it, whether a copy is ready when the source is changed or the install runs
 * would depend on timing. Counts of pending copies and of open unnamed files show that a copy was
 * either used or released.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/version/CopyAhead.h"
#include "platform/version/Version.h"
#include "platform/version/VersionTestSupport.h"
#include "support/Files.h"
#include "support/OpenFiles.h"

namespace platform::version {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;
using version_test::TestPrefix;

// Far from the present, so an installed file with this time must have got it from its source; a
// file written during the test would bear the current time.
constexpr time_t kSourceTime = 946684800;  // 2000-01-01

// Sets access and modification time alike. It takes a timespec, so a time read from stat can be
// put back to the nanosecond.
void SetTimes(const fs::path& p, const struct timespec& mtime) {
  const struct timespec times[2] = {mtime, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns a
// value. If stat fails, the result is all zeros.
struct stat StatusOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// The order is whatever the directory yields, so callers compare with a single name or with none.
// Leftover temporary files would show up here too.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A compressed (SZDD) file of the text, every byte a literal.
std::string CompressForTest(const std::string& text) {
  std::string out = {'S', 'Z', 'D', 'D', '\x88', '\xF0', '\x27', '\x33', 'A', 'T'};
  // The length goes in low byte first: 5000 is 0x1388, so the four bytes are 88 13 00 00.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((text.size() >> shift) & 0xFF);
  for (std::size_t at = 0; at < text.size(); at += 8) {
    // Each set bit of this byte marks one literal, so one flag byte covers eight bytes of text.
    // For 5000 bytes that makes 625 groups of nine, 5639 bytes with the 14 of the header. A last
    // group may be shorter, and then the length in the header tells where the text ends.
    out += '\xFF';
    out += text.substr(at, 8);
  }
  return out;
}

// A machine with C:\media (the sources) and C:\app (the destination directory).
class CopiesAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Media());
    fs::create_directories(App());
  }
  fs::path Media() const { return prefix_.C() / "media"; }
  fs::path App() const { return prefix_.C() / "app"; }

  // The time is set after the write, since writing would move it to now.
  void PutSource(const std::string& name, const std::string& bytes) {
    WriteFile(Media() / name, bytes);
    SetTimes(Media() / name, {kSourceTime, 0});
  }
  // The announced size is 100 whatever the file really holds, and tests rely on that difference.
  // The tag is what copies are later lent or dropped by; offers that don't name one share tag 1.
  VersionService::Offered Offer(const std::string& name, std::uint64_t tag = 1) {
    return service_.OfferCopyAhead(tag, "C:\\media\\" + name, "C:\\app\\", name, 100);
  }
  // Source and destination names are the same here; a test that needs them to differ calls the
  // service itself. A result of 0 means the file was installed without any flag raised.
  DWORD Install(const std::string& name) {
    char tmp[256] = {};
    UINT tmpLen = 255;
    return service_.VerInstallFileA(0, name.c_str(), name.c_str(), "C:\\media\\", "C:\\app\\", nullptr, tmp, &tmpLen);
  }

  // Declared before the service, which is built from it, so it is also destroyed after the
  // service.
  TestPrefix prefix_;
  VersionService service_{prefix_.M()};
};

TEST_F(CopiesAhead, TheCopyMadeAheadTakesTheFreeNameWithTheSourcesTimes) {
  PutSource("A.DAT", "the data of a");
  ASSERT_EQ(Offer("A.DAT"), VersionService::Offered::Queued);
  service_.WaitForCopiesAhead();
  ASSERT_TRUE(service_.HasCopyAhead("C:\\media\\A.DAT"));

  // The source is given other bytes of the same size and its old times back: it still looks like the file that
  // was copied, so what is installed is the copy made ahead, named, and not a copy made now.
  const struct stat before = StatusOf(Media() / "A.DAT");
  {
    // Opened without O_TRUNC and written in place, so the file keeps its identity and its 13
    // bytes; only the first three change.
    const int fd = ::open((Media() / "A.DAT").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "THE", 3, 0), 3);
    ::close(fd);
  }
  SetTimes(Media() / "A.DAT", before.st_mtim);

  EXPECT_EQ(Install("A.DAT"), 0u);
  EXPECT_EQ(ReadFile(App() / "A.DAT"), "the data of a");
  EXPECT_EQ(StatusOf(App() / "A.DAT").st_mtime, kSourceTime);
  EXPECT_EQ(Names(App()), std::vector<std::string>{"A.DAT"});
  EXPECT_EQ(service_.CopiesAheadPending(), 0u);
  EXPECT_EQ(testsupport::UnnamedFilesOpen(), 0);
}

TEST_F(CopiesAhead, ASourceChangedAfterItsCopyIsCopiedAgain) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& source);
  };
  // Each case changes one thing the copy could be recognised by: the time, the size (13 to 23
  // bytes), or the file itself, where size and time stay equal.
  const Case cases[] = {
      {"rewritten, same size, new time",
       [](const fs::path& p) {
         WriteFile(p, "NEW DATA OF A");
         SetTimes(p, {kSourceTime + 60, 0});
       }},
      {"grown, old time kept",
       [](const fs::path& p) {
         WriteFile(p, "the data of a, and more");
         SetTimes(p, {kSourceTime, 0});
       }},
      {"replaced by another file, old time kept",
       [](const fs::path& p) {
         const fs::path other = p.string() + ".new";
         WriteFile(other, "NEW DATA OF A");
         SetTimes(other, {kSourceTime, 0});
         // A rename keeps the modification time, and both files exist until then, so the new one
         // can't have the old one's inode number.
         fs::rename(other, p);
       }},
  };
  // Also when the descriptor the copy was made through was handed to the machine to read the source with.
  for (const bool fLent : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fLent ? ", descriptor lent" : ""));
      // The destination name must be free again for each case, since an offer for a name already
      // taken is Unfit.
      fs::remove_all(App());
      fs::create_directories(App());
      PutSource("A.DAT", "the data of a");
      ASSERT_EQ(Offer("A.DAT"), VersionService::Offered::Queued);
      service_.WaitForCopiesAhead();
      if (fLent) service_.LendCopyAheadSource(1);
      c.change(Media() / "A.DAT");
      // Read after the change, so the installed file is compared with the source as it stands at
      // the install.
      const std::string now = ReadFile(Media() / "A.DAT");

      EXPECT_EQ(Install("A.DAT"), 0u);
      EXPECT_EQ(ReadFile(App() / "A.DAT"), now);
      EXPECT_EQ(Names(App()), std::vector<std::string>{"A.DAT"});
      EXPECT_EQ(service_.CopiesAheadPending(), 0u);
      EXPECT_EQ(testsupport::UnnamedFilesOpen(), 0);
    }
  }
}

TEST_F(CopiesAhead, OnlyWhatTheOrdinaryWayWouldCopyAlikeIsCopiedAhead) {
  PutSource("A.DAT", "a");
  WriteFile(App() / "THERE.DAT", "old");
  PutSource("THERE.DAT", "new");
  fs::create_directories(Media() / "DIR");
  EXPECT_EQ(Offer("MISSING.DAT"), VersionService::Offered::Unfit);
  EXPECT_EQ(Offer("THERE.DAT"), VersionService::Offered::Unfit);  // the name is taken: versions are compared
  EXPECT_EQ(Offer("DIR"), VersionService::Offered::Unfit);
  // A.DAT itself is a fit source, so this refusal rests on the directory alone, and the next one
  // on the announced size, one byte over the limit.
  EXPECT_EQ(service_.OfferCopyAhead(1, "C:\\media\\A.DAT", "C:\\nowhere\\", "A.DAT", 1),
            VersionService::Offered::Unfit);
  EXPECT_EQ(service_.OfferCopyAhead(1, "C:\\media\\A.DAT", "C:\\app\\", "A.DAT", CopyAhead::Limits{}.bytes + 1),
            VersionService::Offered::Unfit);
  EXPECT_EQ(service_.CopiesAheadPending(), 0u);
}

TEST_F(CopiesAhead, AFileLargerThanItsLineSaysIsCopiedTheOrdinaryWay) {
  const std::string big(CopyAhead::Limits{}.bytes + 1, 'b');
  PutSource("BIG.DAT", big);
  ASSERT_EQ(Offer("BIG.DAT"), VersionService::Offered::Queued);  // the line says 100 bytes
  service_.WaitForCopiesAhead();
  // The offer passed on its announced size, but the real file is one byte over the limit, so after
  // the wait no copy may be held open.
  EXPECT_EQ(testsupport::UnnamedFilesOpen(), 0);
  EXPECT_EQ(Install("BIG.DAT"), 0u);
  EXPECT_EQ(ReadFile(App() / "BIG.DAT"), big);
}

TEST_F(CopiesAhead, ACompressedSourceIsExpandedTheOrdinaryWay) {
  const std::string text(5000, 'x');
  PutSource("TEXT.TX_", CompressForTest(text));
  ASSERT_EQ(service_.OfferCopyAhead(1, "C:\\media\\TEXT.TX_", "C:\\app\\", "TEXT.TXT", 100),
            VersionService::Offered::Queued);
  service_.WaitForCopiesAhead();
  char tmp[256] = {};
  UINT tmpLen = 255;
  EXPECT_EQ(service_.VerInstallFileA(0, "TEXT.TX_", "TEXT.TXT", "C:\\media\\", "C:\\app\\", nullptr, tmp, &tmpLen), 0u);
  EXPECT_EQ(ReadFile(App() / "TEXT.TXT"), text);
  EXPECT_EQ(testsupport::UnnamedFilesOpen(), 0);
}

TEST_F(CopiesAhead, ANameMadeMeanwhileIsFilledAndTheCopyDropped) {
  PutSource("A.DAT", "the data of a");
  ASSERT_EQ(Offer("A.DAT"), VersionService::Offered::Queued);
  service_.WaitForCopiesAhead();
  WriteFile(App() / "A.DAT", "");  // the empty file a caller makes to have the name
  EXPECT_EQ(Install("A.DAT"), 0u);
  EXPECT_EQ(ReadFile(App() / "A.DAT"), "the data of a");
  EXPECT_EQ(Names(App()), std::vector<std::string>{"A.DAT"});
  // Tag 1 lies below 2, so a copy still held for this offer goes here.
  service_.DropCopiesAheadBefore(2);
  EXPECT_EQ(service_.CopiesAheadPending(), 0u);
  EXPECT_EQ(testsupport::UnnamedFilesOpen(), 0);
}

TEST_F(CopiesAhead, TheWindowIsBoundedAndDiscardLeavesNothing) {
  for (int i = 0; i < 10; ++i) PutSource("F" + std::to_string(i), std::string(10, 'a' + i));
  int queued = 0;
  // The loop index is the tag, so tags rise in the order of the offers and the first ones fill the
  // window.
  for (int i = 0; i < 10; ++i) {
    if (Offer("F" + std::to_string(i), i) == VersionService::Offered::Queued) ++queued;
  }
  EXPECT_EQ(queued, static_cast<int>(CopyAhead::Limits{}.files));
  service_.WaitForCopiesAhead();
  // Shows that finished copies do hold unnamed files open, which gives the checks for zero their
  // meaning.
  EXPECT_GT(testsupport::UnnamedFilesOpen(), 0);

  service_.DropCopiesAheadBefore(3);
  // Tags 0, 1 and 2 go and tag 3 stays, as the bound itself is not dropped.
  EXPECT_EQ(service_.CopiesAheadPending(), CopyAhead::Limits{}.files - 3);
  service_.DiscardCopiesAhead();
  EXPECT_EQ(service_.CopiesAheadPending(), 0u);
  // Checked with no wait in between, so the discard must have closed its files by the time it
  // returns.
  EXPECT_EQ(testsupport::UnnamedFilesOpen(), 0);
  EXPECT_TRUE(Names(App()).empty());

  // The worker starts again for the next offer.
  EXPECT_EQ(Offer("F9", 9), VersionService::Offered::Queued);
  // Installed without waiting for the worker, so the result must be right whether or not the copy
  // is finished.
  EXPECT_EQ(Install("F9"), 0u);
  EXPECT_EQ(ReadFile(App() / "F9"), std::string(10, 'j'));
}

}  // namespace
}  // namespace platform::version
