// The support library over a real (temporary) prefix: platform bits as Wine's version names set them, long
// names, the current drive's figures, and logging to a Windows path read back by the reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Machine.h"
#include "platform/support/SupportLibrary.h"
#include "support/FakeDiskFigures.h"
#include "support/RegistryValues.h"
#include "support/TempDir.h"

namespace platform::support {
namespace {

namespace fs = std::filesystem;
using kernel::Machine;
using registry::HKEY;

// Runs the support library over an empty prefix made in a temporary directory, with no Wine
// program and with disk figures the tests set themselves. figures_ is shared with the machine, so
// a test can change what a drive reports while the machine is open. The other tests change the
// machine's state, such as the Wine version or the directories on drive C, and then ask the
// library about it.
class SupportLibraryTest : public ::testing::Test {
 protected:
  SupportLibraryTest() {
    figures_ = std::make_shared<testsupport::FakeDiskFigures>();
    kernel::MachineOptions options;
    options.createIfMissing = true;
    options.diskFigures = figures_;
    options.wineProgram = fs::path();
    machine_ = std::make_unique<Machine>(Machine::Open(root_ / "prefix", options));
    support_ = std::make_unique<SupportLibrary>(*machine_);
  }
  // The library refers to the machine and has to be gone before it.
  ~SupportLibraryTest() override {
    support_.reset();
    machine_.reset();
  }

  void SetWineVersion(const std::string& name) { testsupport::SetWineVersion(machine_->Reg(), name); }

  // Dereferenced without a check, so drive C must be mapped, as it is in the prefix the
  // constructor creates.
  fs::path DriveC() const { return *machine_->DriveRoot('C'); }

  // Members are initialised in this order: root_ is taken from tmp_, and the directory outlives
  // the machine that works in it.
  testsupport::TempDir tmp_{"support"};
  fs::path root_ = tmp_.Path();
  std::shared_ptr<testsupport::FakeDiskFigures> figures_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<SupportLibrary> support_;
};

TEST_F(SupportLibraryTest, PlatformBitsFollowWineVersionNames) {
  struct Case {
    const char* version;
    LONG bits;
    LONG ntWithShell;
  };
  // nt351 is the row that separates the two answers: it has the NT bit but not the shell, which
  // starts with nt40. win31 has neither bit.
  const Case cases[] = {
      {"win31", 0, 0},
      {"win95", WINPLATFORM_WIN95, 0},
      {"win98", WINPLATFORM_WIN95, 0},
      {"winme", WINPLATFORM_WIN95, 0},
      {"nt351", WINPLATFORM_NT, 0},
      {"nt40", WINPLATFORM_NT, 1},
      {"winxp", WINPLATFORM_NT, 1},
      {"win10", WINPLATFORM_NT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The library was made before any version was set and serves every row, so it must not hold on
    // to an earlier answer.
    SetWineVersion(c.version);
    EXPECT_EQ(support_->GetWinPlatform(), c.bits);
    EXPECT_EQ(support_->fNTWithShell() != 0, c.ntWithShell != 0);
  }
}

TEST_F(SupportLibraryTest, LongPathNameFillsTheBufferOnlyWhenItFits) {
  // Created first because both the short and the long form are looked up from directories that
  // exist.
  fs::create_directories(DriveC() / "Program Files" / "Melodora Catalogue");
  const auto shortForm = machine_->ShortPath("C:\\Program Files\\Melodora Catalogue");
  ASSERT_TRUE(shortForm.has_value());
  const std::string longForm = "C:\\Program Files\\Melodora Catalogue";

  char buffer[LONG_PATH_BUFFER];
  // Filled with x so that the string comparison passes only if the terminating zero was written
  // too.
  std::memset(buffer, 'x', sizeof buffer);
  // The length returned leaves out the terminating zero: 35 for this path.
  EXPECT_EQ(support_->GetLongPathName(shortForm->c_str(), buffer, LONG_PATH_BUFFER),
            static_cast<LONG>(longForm.size()));
  EXPECT_STREQ(buffer, longForm.c_str());

  // One byte short of room for the terminating zero: no answer at all rather than a cut path.
  std::vector<char> tight(longForm.size());
  EXPECT_EQ(support_->GetLongPathName(shortForm->c_str(), tight.data(), static_cast<LONG>(tight.size())), 0);
  // 36 bytes, the 35 characters and the zero: the smallest buffer that is accepted.
  std::vector<char> exact(longForm.size() + 1);
  EXPECT_NE(support_->GetLongPathName(shortForm->c_str(), exact.data(), static_cast<LONG>(exact.size())), 0);

  EXPECT_EQ(support_->GetLongPathName("C:\\No Such Directory", buffer, LONG_PATH_BUFFER), 0);
}

TEST_F(SupportLibraryTest, DiskFiguresAreThoseOfTheCurrentDrive) {
  const fs::path dDir = root_ / "d-drive";
  fs::create_directories(dDir);
  machine_->MapDrive('D', dDir);
  // Free bytes come first and the allocation unit last. 5 << 30 is 5368709120, more than a 32-bit
  // LONG can hold, so the answer below is held at 2147483647 instead of wrapping.
  figures_->Set('C', {std::uint64_t{5} << 30, std::uint64_t{8} << 30, 4096});  // above 2 GB free
  figures_->Set('D', {123456, 999999, 512});

  ASSERT_EQ(machine_->SetCurrentDrive('C'), ERROR_SUCCESS);
  EXPECT_EQ(support_->DISKSPACEFREE(), 2147483647);
  EXPECT_EQ(support_->AllocUnit(), 4096);

  ASSERT_EQ(machine_->SetCurrentDrive('D'), ERROR_SUCCESS);
  EXPECT_EQ(support_->DISKSPACEFREE(), 123456);
  EXPECT_EQ(support_->AllocUnit(), 512);

  // D is still the current drive but has no figures now; -1 keeps that apart from a full disk,
  // which would be 0.
  figures_->Forget('D');
  EXPECT_EQ(support_->DISKSPACEFREE(), -1);
  EXPECT_EQ(support_->AllocUnit(), -1);
}

TEST_F(SupportLibraryTest, LogsToAWindowsPathAndReadsBack) {
  // EnableLogging does not create the directory; a path through a missing one is refused, as the
  // last test shows.
  fs::create_directories(DriveC() / "windows");
  const std::vector<std::string> header = {"first header line", "second header line"};
  ASSERT_EQ(support_->EnableLogging("C:\\windows\\QLREMOVE.000", header), ERROR_SUCCESS);
  // An action is open from NewAction until CommitAction, which is what fWithinAction reports on
  // either side.
  EXPECT_EQ(support_->NewAction("CreateDir", "\"C:\\Melodora32\""), ERROR_SUCCESS);
  EXPECT_NE(support_->fWithinAction(), 0);
  EXPECT_EQ(support_->CommitAction(), ERROR_SUCCESS);
  EXPECT_EQ(support_->fWithinAction(), 0);
  EXPECT_EQ(support_->DisableLogging(), ERROR_SUCCESS);

  // Read by its host path, and only after DisableLogging, which is what lets the reader find the
  // log ended.
  const LogContents log = LogReader::ReadFile((DriveC() / "windows" / "QLREMOVE.000").string());
  EXPECT_FALSE(log.problem.has_value());
  EXPECT_EQ(log.header, header);
  ASSERT_EQ(log.actions.size(), 1u);
  EXPECT_EQ(log.actions[0].key, "CreateDir");
  EXPECT_EQ(log.actions[0].data, "\"C:\\Melodora32\"");
  EXPECT_EQ(log.actions[0].state, LogActionState::Committed);
  EXPECT_TRUE(log.fEnded);
}

TEST_F(SupportLibraryTest, LogPathThatDoesNotResolveLeavesLoggingOff) {
  // Three ways to fail: a directory that does not exist, a drive that is not mapped and a network
  // path.
  for (const char* path : {"C:\\missing\\dir\\log.txt", "Q:\\log.txt", "\\\\server\\share\\log.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(support_->EnableLogging(path), ERROR_SUCCESS);
    EXPECT_FALSE(support_->Writer().IsLoggingEnabled());
    // While logging is off every routine succeeds and records nothing.
    EXPECT_EQ(support_->NewAction("CreateDir", "\"C:\\x\""), ERROR_SUCCESS);
    EXPECT_EQ(support_->fWithinAction(), 0);
  }
}

}  // namespace
}  // namespace platform::support
