// qlremove on the registration actions of a log: self-registrations taken back through Wine (regsvr32 /u for a
// library, /UNREGSERVER for a program) while their files are still there, remote server registrations listed as
// left in place, and what happens to both kinds when no Wine is at hand.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "RemovalFixture.h"
#include "platform/kernel/Prefix.h"
#include "remove/Removal.h"
#include "support/SetupHarness.h"
#include "support/WinePeer.h"

namespace {

using namespace removaltest;  // NOLINT: the fixture is these tests' vocabulary

const fs::path kFixtures = ML_WIN32_FIXTURES_DIR;
const char* const kDir = "C:\\Program Files\\Melodora32";
const std::string kLibrary = std::string(kDir) + "\\mlselfrg.dll";
const std::string kProgram = std::string(kDir) + "\\mlselfrg.exe";
const std::string kServer = std::string(kDir) + "\\CATALOG.SVR";
const char* const kLibraryKey = "Software\\Melodora Fixtures\\SelfReg";
const char* const kProgramKey = "Software\\Melodora Fixtures\\SelfRegExe";

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the fixtures' own registration writes, put straight into the hives (so the test runs Wine only to undo).
void AsRegistered(SetupHarness& h, const char* key, const std::string& data) {
  reg::HKEY k = 0;
  ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_CURRENT_USER, key, &k), 0);
  h.machine.Reg().RegSetValueExA(k, "State", 0, reg::REG_SZ, reinterpret_cast<const platform::BYTE*>(data.c_str()),
                                 static_cast<platform::DWORD>(data.size() + 1));
  h.machine.Reg().RegCloseKey(k);
}

bool HasUserKey(SetupHarness& h, const char* key) {
  return h.machine.Reg().Values(reg::HKEY_CURRENT_USER, key).has_value();
}

// The installer's order: the directory and the files, then their registrations, and a remote server's.
void LogInstallation(SetupHarness& h) {
  Install in(h);
  in.Dir(kDir);
  in.File("PrivateFile", kLibrary, Bytes(kFixtures / "mlselfrg.dll"));
  in.File("PrivateFile", kProgram, Bytes(kFixtures / "mlselfrg.exe"));
  in.File("PrivateFile", kServer, "AppDescription=Catalogue Server\r\n");
  in.Open("DllSelfRegister", Q(kLibrary));
  AsRegistered(h, kLibraryKey, "registered");
  in.Commit();
  in.Open("ExeSelfRegister", Q(kProgram));
  AsRegistered(h, kProgramKey, kProgram);
  in.Commit();
  in.Open("RemoteRegister", Q(kServer));
  in.Commit();
  in.End();
  h.machine.SaveRegistry();
}

bool HaveFixtures() { return fs::exists(kFixtures / "mlselfrg.dll") && fs::exists(kFixtures / "mlselfrg.exe"); }

TEST(RemovalRegistration, SelfRegistrationsAreUndoneThroughWineBeforeTheirFilesGo) {
  const auto prefix = testsupport::TemplatePrefix("win32");
  ML_REQUIRE_PEER(prefix && HaveFixtures(), "needs Wine's 32-bit loader (Debian wine32) and the mingw-built fixtures");
  testsupport::HarnessOptions options;
  options.templatePrefix = prefix;
  options.wineProgram = testsupport::kWine32;
  SetupHarness h(options);
  LogInstallation(h);

  const Outcome out = Remove(h, Failed());
  // The remote server's registration cannot be taken back here; that alone leaves the removal incomplete.
  EXPECT_EQ(out.status, tools::remove::kIncomplete) << testing::PrintToString(out.lines);
  EXPECT_TRUE(out.Mentions("unregistered: " + kLibrary)) << testing::PrintToString(out.lines);
  EXPECT_TRUE(out.Mentions("/UNREGSERVER exit code 0): " + kProgram)) << testing::PrintToString(out.lines);
  EXPECT_TRUE(out.Mentions("kept: the remote server registration of " + kServer + ": not undone"));
  for (const std::string& line : out.lines) {
    if (line.rfind("kept: ", 0) != 0) continue;
    EXPECT_NE(line.find("remote server registration"), std::string::npos) << "nothing else is kept: " << line;
  }

  // Unregistering ran the files themselves, so they were still there; they and their directory went afterwards.
  h.machine.ReloadRegistry();
  EXPECT_FALSE(HasUserKey(h, kLibraryKey));
  EXPECT_FALSE(HasUserKey(h, kProgramKey));
  EXPECT_FALSE(fs::exists(h.Host(kDir)));
  EXPECT_FALSE(fs::exists(h.Host(kLog)));
}

TEST(RemovalRegistration, WithoutWineTheRegistrationsAndTheirFilesAreKeptAndTheRestIsUndone) {
  if (!HaveFixtures()) {
    if (testsupport::UnderCi()) FAIL() << "needs the mingw-built fixtures";
    GTEST_SKIP() << "needs the mingw-built fixtures (i686-w64-mingw32-gcc)";
  }
  SetupHarness h;  // a machine without Wine
  LogInstallation(h);

  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kIncomplete) << testing::PrintToString(out.lines);
  EXPECT_TRUE(out.Mentions("kept: the registration of " + kLibrary + ": Wine is needed"))
      << testing::PrintToString(out.lines);
  EXPECT_TRUE(out.Mentions("kept: the registration of " + kProgram + ": Wine is needed"));
  EXPECT_TRUE(out.Mentions("kept: the remote server registration of " + kServer));

  // A library or program still registered stays, so that it can unregister itself later; the server file, whose
  // registration nothing here can take back, goes with the rest.
  h.machine.ReloadRegistry();
  EXPECT_TRUE(HasUserKey(h, kLibraryKey));
  EXPECT_TRUE(HasUserKey(h, kProgramKey));
  EXPECT_EQ(Bytes(h.Host(kLibrary)), Bytes(kFixtures / "mlselfrg.dll"));
  EXPECT_EQ(Bytes(h.Host(kProgram)), Bytes(kFixtures / "mlselfrg.exe"));
  EXPECT_FALSE(h.Exists(kServer));
  EXPECT_FALSE(fs::exists(h.Host(kLog)));
}

}  // namespace

namespace {

// A library whose DllUnregisterServer never returns is stopped at the bound, with Wine's server; the registration
// and the library are kept, and the rest of the removal goes on.
TEST(RemovalRegistration, AnUnregistrationThatNeverEndsIsStoppedAtTheBound) {
  const auto prefix = testsupport::TemplatePrefix("win32");
  ML_REQUIRE_PEER(prefix && fs::exists(kFixtures / "mlreghng.dll"),
                  "needs Wine's 32-bit loader (Debian wine32) and the mingw-built fixtures");
  testsupport::HarnessOptions options;
  options.templatePrefix = prefix;
  options.wineProgram = testsupport::kWine32;
  SetupHarness h(options);
  const std::string library = std::string(kDir) + "\\mlreghng.dll";
  const std::string other = std::string(kDir) + "\\readme.txt";
  {
    Install in(h);
    in.Dir(kDir);
    in.File("PrivateFile", library, Bytes(kFixtures / "mlreghng.dll"));
    in.File("PrivateFile", other, "read me");
    in.Open("DllSelfRegister", Q(library));
    in.Commit();
    in.End();
  }
  h.machine.SaveRegistry();

  RemovalOptions o = Failed();
  o.wineBound = std::chrono::seconds(3);
  const Outcome out = Remove(h, o);
  EXPECT_EQ(out.status, tools::remove::kIncomplete) << testing::PrintToString(out.lines);
  EXPECT_TRUE(out.Mentions("kept: the registration of " + library +
                           ": unregistering it did not end within 3 seconds and was stopped"))
      << testing::PrintToString(out.lines);
  EXPECT_EQ(Bytes(h.Host(library)), Bytes(kFixtures / "mlreghng.dll"));
  EXPECT_FALSE(h.Exists(other));
  EXPECT_FALSE(platform::kernel::IsServerRunning(h.machine.PrefixDir())) << "Wine was left running on the prefix";
}

}  // namespace
