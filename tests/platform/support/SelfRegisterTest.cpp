// DLLSelfRegister and SyncShell with the real Wine: the four regsvr32 outcomes of the mingw-built fixtures, a
// registration that hangs, a self-registering executable with a blank in its path, and REGEDIT /S built in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/kernel/Machine.h"
#include "platform/support/SupportLibrary.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace platform::support {
namespace {

namespace fs = std::filesystem;
using registry::HKEY_CURRENT_USER;

// Used without an #ifdef, so this suite compiles only where the build defines
// ML_WIN32_FIXTURES_DIR; ShellLinkTest guards the same macro.
const fs::path kFixtures = ML_WIN32_FIXTURES_DIR;

// Each test works on its own copy of a template prefix, with the fixtures in a directory whose
// name has a blank. Open can be called again within a test to change the Wine program while the
// prefix and its files stay. lib_ is declared after machine_, so it is destroyed first.
class SelfRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tmpl = testsupport::TemplatePrefix("win32");
    // Stands before CopyPrefix because tmpl is dereferenced there and is empty when no template
    // prefix could be had.
    ML_REQUIRE_PEER(tmpl && fs::exists(kFixtures / "mlselfrg.dll"),
                    "needs Wine's 32-bit loader (Debian wine32) and the mingw-built fixtures");
    prefix_ = dir_.Path() / "pfx";
    testsupport::CopyPrefix(*tmpl, prefix_);
    fs::create_directories(prefix_ / "drive_c" / "My Files");
    // missing.dll, which a test below names, must stay out of this list.
    for (const char* f : {"mlselfrg.dll", "mlregfai.dll", "mlnoentr.dll", "mlnotdll.dll", "mlreghng.dll",
                          "mlselfrg.exe", "mlsample.reg"})
      fs::copy_file(kFixtures / f, prefix_ / "drive_c" / "My Files" / f);
    Open(testsupport::kWine32);
  }
  void Open(std::optional<fs::path> wine) {
    // The library was built on *machine_, so it has to go before the assignment below destroys the
    // old machine.
    lib_.reset();
    kernel::MachineOptions o;
    o.wineProgram = std::move(wine);
    machine_ = std::make_unique<kernel::Machine>(kernel::Machine::Open(prefix_, o));
    lib_ = std::make_unique<SupportLibrary>(*machine_);
  }
  bool HasKey(const std::string& path) { return machine_->Reg().Values(HKEY_CURRENT_USER, path).has_value(); }

  testsupport::TempDir dir_;
  fs::path prefix_;
  std::unique_ptr<kernel::Machine> machine_;
  std::unique_ptr<SupportLibrary> lib_;
};

TEST_F(SelfRegister, EachOutcomeOfRegsvr32) {
  struct Case {
    const char* file;
    std::int16_t expected;
  };
  // mlnotdll.dll is there but missing.dll is not, and both must give the same outcome. The case
  // that succeeds comes last, just before its key is looked for.
  for (const Case& c : {Case{"mlregfai.dll", DLLSELFREG_FAILED}, Case{"mlnoentr.dll", DLLSELFREG_NO_ENTRY_POINT},
                        Case{"mlnotdll.dll", DLLSELFREG_NOT_LOADED}, Case{"missing.dll", DLLSELFREG_NOT_LOADED},
                        Case{"mlselfrg.dll", DLLSELFREG_DONE}}) {
    EXPECT_EQ(lib_->DLLSelfRegister(std::string("C:\\My Files\\") + c.file), c.expected) << c.file;
  }
  // What the library wrote is in the machine's registry once the call returns.
  EXPECT_TRUE(HasKey("Software\\Melodora Fixtures\\SelfReg"));
}

TEST_F(SelfRegister, OurUnsavedChangesSurviveTheRun) {
  registry::HKEY k = 0;
  // The key is made through the machine's own registry and SaveRegistry is not called, so keeping
  // it through the run is up to DLLSelfRegister.
  ASSERT_EQ(machine_->Reg().RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Ours", &k), ERROR_SUCCESS);
  machine_->Reg().RegCloseKey(k);
  EXPECT_EQ(lib_->DLLSelfRegister("C:\\My Files\\mlselfrg.dll"), DLLSELFREG_DONE);
  EXPECT_TRUE(HasKey("Software\\Ours"));
  EXPECT_TRUE(HasKey("Software\\Melodora Fixtures\\SelfReg"));
}

TEST_F(SelfRegister, AHangingRegistrationIsEndedAndFails) {
  // Has to be set before the call; three seconds also bounds how long this test waits.
  lib_->SetSelfRegisterTimeout(std::chrono::seconds(3));
  EXPECT_EQ(lib_->DLLSelfRegister("C:\\My Files\\mlreghng.dll"), 1);
  // Nothing of Wine is left running on the prefix: the machine can save again.
  EXPECT_NO_THROW(machine_->SaveRegistry());
}

TEST_F(SelfRegister, WithoutWineEveryRegistrationFails) {
  // An optional that holds an empty path, not an empty optional: Wine is named as absent. The
  // second Open names a loader that does not exist, and both must fail alike.
  Open(fs::path());
  EXPECT_EQ(lib_->DLLSelfRegister("C:\\My Files\\mlselfrg.dll"), 1);
  Open(dir_.Path() / "no-such-loader");
  EXPECT_EQ(lib_->DLLSelfRegister("C:\\My Files\\mlselfrg.dll"), 1);
}

TEST_F(SelfRegister, SyncShellRunsAnExecutableWithABlankInItsPath) {
  // The quotes keep the blank in "My Files" from ending the program name. -1 is the answer for a
  // command that ran, 0 (last line of the test) for a program that is not there.
  EXPECT_EQ(lib_->SyncShell("\"C:\\My Files\\mlselfrg.exe\" /REGSERVER", 7), -1);
  auto values = machine_->Reg().Values(HKEY_CURRENT_USER, "Software\\Melodora Fixtures\\SelfRegExe");
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 1u);
  // Read as a C string, so the comparison ends at the zero stored with the value; the data must
  // contain one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>((*values)[0].data.data())), "C:\\My Files\\mlselfrg.exe");
  EXPECT_EQ(lib_->SyncShell("\"C:\\My Files\\mlselfrg.exe\" /UNREGSERVER", 7), -1);
  EXPECT_FALSE(HasKey("Software\\Melodora Fixtures\\SelfRegExe"));
  EXPECT_EQ(lib_->SyncShell("C:\\My Files\\nothere.exe", 7), 0);
}

TEST_F(SelfRegister, RegeditSilentIsMergedWithoutWine) {
  Open(fs::path());  // no Wine at all
  // The command below is put together without quotes, so the blank in "My Files" has to be avoided
  // by the short form.
  auto shortPath = machine_->ShortPath("C:\\My Files\\mlsample.reg");
  ASSERT_TRUE(shortPath);
  EXPECT_EQ(lib_->SyncShell("REGEDIT /S " + *shortPath, 7), -1);
  auto values = machine_->Reg().Values(HKEY_CURRENT_USER, "Software\\Melodora32\\Sample");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), 2u);
}

}  // namespace
}  // namespace platform::support
