/*
 * Tests the life of a Wine prefix: creating its directories and registry files, opening it as a
 * Machine, describing failures, and sharing it with a real Wine. The first tests need no Wine; the
 * interop tests are guarded by a check for the installed programs they start. Registry results are
 * checked by loading the prefix's files or through a live Machine, with Query doing the lookups.
 * Wine and a Machine take turns on a prefix, so these tests save before Wine starts and wait for
 * its server to end before they read the result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestMachine.h"
#include "support/WinePeer.h"

namespace platform::kernel {
namespace {

using namespace platform::registry;
using testsupport::ReadFile;
namespace fs = std::filesystem;

// Reads one string value, giving nullopt when either the key or the value is missing, so a test
// can compare against the expected text directly. The type is fetched but not checked, and the
// text ends at the first NUL, so use it for string values shorter than the buffer.
std::optional<std::string> Query(Registry& reg, HKEY root, const char* path, const char* name) {
  HKEY key = 0;
  if (reg.RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) return std::nullopt;
  char buf[512];
  DWORD size = sizeof buf;
  DWORD type = 0;
  LONG rc = reg.RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  // Closed before the result is looked at, so the early return below leaves no key open.
  reg.RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return std::string(buf);
}

// The architecture the installed Wine can boot: Debian's wine64 alone runs win64 prefixes only.
Arch BootableArch() { return fs::exists("/usr/lib/i386-linux-gnu/wine") ? Arch::Win32 : Arch::Win64; }
// Its loader, by path (Debian's wine64 alone puts no wine on PATH).
const fs::path& BootableLoader() { return BootableArch() == Arch::Win32 ? testsupport::kWine32 : testsupport::kWine64; }
bool HaveBootableLoader() {
  return BootableArch() == Arch::Win32 ? testsupport::HaveWine32() : testsupport::HaveWine64();
}

// Runs a program against the given prefix and returns its exit code. The program's own path is put
// in front of the arguments, because Execute takes the whole command line as one list. The empty
// DISPLAY keeps Wine from opening windows on the host, and the null input keeps a child from
// waiting for typing.
int RunWith(const fs::path& program, std::vector<std::string> args, const fs::path& prefix) {
  args.insert(args.begin(), program.string());
  testsupport::RunOptions options;
  options.env = {{"WINEPREFIX", prefix.string()}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""}};
  options.nullInput = true;
  return testsupport::Execute(args, options).exitCode;
}

TEST(Prefix, CreatedPrefixHasTheShapeOfAFreshOne) {
  for (Arch arch : {Arch::Win32, Arch::Win64}) {
    testsupport::TempDir dir{"prefix"};
    // A path inside the temporary directory that does not exist yet, since CreatePrefix declines a
    // prefix that is already there.
    const fs::path p = dir.Path() / "pfx";
    ASSERT_TRUE(CreatePrefix(p, PrefixOptions{arch, "someone"}));
    // The link text is relative to dosdevices, so it still leads to drive_c after the whole prefix
    // is moved.
    EXPECT_EQ(fs::read_symlink(p / "dosdevices" / "c:"), "../drive_c");
    for (const char* d : {"windows", "windows/system32", "Program Files", "Program Files/Common Files",
                          "users/someone/Temp", "users/someone/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"})
      EXPECT_TRUE(fs::is_directory(p / "drive_c" / d)) << d;
    EXPECT_EQ(fs::is_directory(p / "drive_c" / "windows" / "syswow64"), arch == Arch::Win64);
    std::string system = ReadFile(p / "system.reg");
    EXPECT_EQ(system.rfind("WINE REGISTRY Version 2\n", 0), 0u);
    EXPECT_NE(system.find(arch == Arch::Win32 ? "#arch=win32" : "#arch=win64"), std::string::npos);
    for (const char* hive : {"user.reg", "userdef.reg"}) EXPECT_TRUE(fs::exists(p / hive)) << hive;

    Registry reg = Registry::Load(p);
    EXPECT_EQ(reg.Architecture(), arch);
    // The registry opens in the 32-bit view, so a win64 prefix answers with the (x86) directory
    // here. The native view selected further down gives the plain one for both architectures.
    const std::string pf = arch == Arch::Win32 ? "C:\\Program Files" : "C:\\Program Files (x86)";
    EXPECT_EQ(Query(reg, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"), pf);
    EXPECT_EQ(Query(reg, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir"),
              pf + "\\Common Files");
    EXPECT_EQ(Query(reg, HKEY_CURRENT_USER, "Environment", "TEMP"), "C:\\users\\someone\\Temp");
    EXPECT_EQ(Query(reg, HKEY_CURRENT_USER, "Environment", "TMP"), "C:\\users\\someone\\Temp");
    EXPECT_EQ(Query(reg, HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                    "Programs"),
              "C:\\users\\someone\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    reg.SetView(View::Native);
    EXPECT_EQ(Query(reg, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"),
              "C:\\Program Files");

    // An existing prefix is left alone.
    fs::file_time_type before = fs::last_write_time(p / "system.reg");
    // A different user name is passed on purpose: had the second call done any work, a directory
    // for "other" would show it.
    EXPECT_FALSE(CreatePrefix(p, PrefixOptions{arch, "other"}));
    EXPECT_EQ(fs::last_write_time(p / "system.reg"), before);
    EXPECT_FALSE(fs::exists(p / "drive_c" / "users" / "other"));
  }
}

TEST(Prefix, OpeningADirectoryThatIsNoPrefix) {
  testsupport::TempDir dir{"prefix"};
  MachineOptions o;
  o.userName = "tester";
  EXPECT_THROW(Machine::Open(dir.Path() / "none", o), PrefixError);
  // The refused open must not leave a half-made directory behind; the same path is then used for
  // the open that may create it.
  EXPECT_FALSE(fs::exists(dir.Path() / "none"));
  o.createIfMissing = true;
  Machine m = Machine::Open(dir.Path() / "none", o);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "none" / "drive_c" / "windows"));
  // No architecture was set in the options, so this checks the default for new prefixes.
  EXPECT_EQ(m.Architecture(), Arch::Win32);
}

TEST(Prefix, AFailureToMakeThePrefixNamesThePathAtFault) {
  testsupport::TempDir dir{"prefix"};
  const fs::path file = dir.Path() / "file";
  { std::ofstream(file) << "x"; }
  // A file where the prefix, or a directory above it, must be.
  for (const fs::path& prefix : {file, file / "sub"}) {
    SCOPED_TRACE(prefix.string());
    MachineOptions o;
    o.createIfMissing = true;
    try {
      Machine::Open(prefix, o);
      FAIL() << "a prefix was made in a file";
    } catch (const fs::filesystem_error& e) {
      // Both prefixes must blame the same path: for "file/sub" the message names "file", the
      // parent that is in the way, not the prefix asked for.
      EXPECT_EQ(DescribePrefixFailure(prefix, e),
                "the prefix " + prefix.string() + " cannot be used: " + file.string() + " is a file, not a directory");
    }
  }
  // A directory that cannot be written (as root nothing is read-only, so the system's refusal is given here).
  const fs::path ro = dir.Path() / "ro";
  fs::create_directories(ro / "dosdevices");
  // The error carries the link that could not be made, and the description is expected to name the
  // directory holding it: "d:" fails, so "dosdevices" is reported.
  const fs::filesystem_error denied("cannot create symlink",
                                    ro / "dosdevices" / "d:", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(DescribePrefixFailure(ro, denied), "the prefix " + ro.string() + " cannot be written: the directory " +
                                                   (ro / "dosdevices").string() + " is read-only");
}

TEST(Prefix, DefaultPrefixFollowsWinePrefix) {
  const char* old = std::getenv("WINEPREFIX");
  // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("WINEPREFIX", "/somewhere/pfx", 1);
  EXPECT_EQ(DefaultPrefixDir(), fs::path("/somewhere/pfx"));
  ::setenv("WINEPREFIX", "", 1);
  // An empty variable counts as unset and falls back to the default directory.
  EXPECT_EQ(DefaultPrefixDir().filename(), ".wine");
  // The checks above are EXPECT, not ASSERT, so a mismatch still gets here and later tests see the
  // original environment.
  if (saved)
    ::setenv("WINEPREFIX", saved->c_str(), 1);
  else
    ::unsetenv("WINEPREFIX");
}

TEST(WineInterop, ARunningServerIsRefusedBeforeAnythingIsWritten) {
  ML_REQUIRE_PEER(fs::exists(testsupport::kWineServer), testsupport::kWineServer.string() + " is not installed");
  const fs::path& wineserver = testsupport::kWineServer;
  testsupport::TempDir dir{"prefix"};
  const fs::path p = dir.Path() / "pfx";
  ASSERT_TRUE(CreatePrefix(p, PrefixOptions{BootableArch(), "tester"}));
  // With -p the server stays alive without any client, which keeps the prefix in use for the rest
  // of the test.
  ASSERT_EQ(RunWith(wineserver, {"-p"}, p), 0);
  // The server comes up in the background, so its lock is polled: 200 tries of 50 ms, about 10
  // seconds at most.
  for (int i = 0; i < 200 && !IsServerRunning(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(IsServerRunning(p)) << "the server's lock was not found";
  const std::string before = ReadFile(p / "system.reg");
  MachineOptions o;
  o.userName = "tester";
  try {
    Machine::Open(p, o);
    ADD_FAILURE() << "opened while Wine runs";
  } catch (const PrefixError& e) {
    EXPECT_NE(std::string(e.what()).find("Wine is running"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(p / "system.reg"), before);
  RunWith(wineserver, {"-k"}, p);
  // Shutdown is not immediate either; opening the prefix before the lock is gone would be refused
  // again.
  for (int i = 0; i < 200 && IsServerRunning(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(IsServerRunning(p));
  EXPECT_NO_THROW(Machine::Open(p, o));
}

TEST(WineInterop, WinebootAdoptsTheMinimalPrefixAndKeepsOurKeys) {
  ML_REQUIRE_PEER(HaveBootableLoader(), BootableLoader().string() + " (Wine) is not installed");
  const fs::path& wine = BootableLoader();
  testsupport::TempDir dir{"prefix"};
  const fs::path p = dir.Path() / "pfx";
  // The options below set no user name, so the profile paths are expected under the host user's
  // name, the one Wine uses as well.
  const std::string user = HostUserName();
  {
    // The enclosing block ends the Machine's life before Wine starts on the same prefix.
    MachineOptions o;
    o.createIfMissing = true;
    o.newPrefixArch = BootableArch();
    Machine m = Machine::Open(p, o);
    HKEY key = 0;
    ASSERT_EQ(m.Reg().RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Melodora Test", &key), ERROR_SUCCESS);
    const char value[] = "kept";
    // The size includes the terminating NUL, as REG_SZ data should: 5 bytes for "kept".
    m.Reg().RegSetValueExA(key, "Marker", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    m.Reg().RegCloseKey(key);
    m.SaveRegistry();
  }
  ASSERT_EQ(RunWith(wine, {"wineboot", "-u"}, p), 0);
  EXPECT_EQ(RunWith(wine, {"cmd", "/c", "echo", "adopted"}, p), 0);
  // With -w this waits until the server has ended. Wine's server holds the registry in memory and
  // writes it out on shutdown, so loading sooner could read old files.
  RunWith(testsupport::kWineServer, {"-w"}, p);

  Registry reg = Registry::Load(p);
  EXPECT_EQ(Query(reg, HKEY_LOCAL_MACHINE, "Software\\Melodora Test", "Marker"), "kept");
  EXPECT_EQ(Query(reg, HKEY_CURRENT_USER, "Environment", "TEMP"), "C:\\users\\" + user + "\\Temp");
  EXPECT_EQ(Query(reg, HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                  "Programs"),
            "C:\\users\\" + user + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  reg.SetView(View::Native);
  EXPECT_EQ(Query(reg, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"),
            "C:\\Program Files");
  // Wine filled in the rest of a full prefix.
  EXPECT_TRUE(fs::exists(p / "drive_c" / "windows" / "system32" / "kernel32.dll"));
}

TEST(WineInterop, WindowsProgramsRunThroughWineBetweenSaveAndReload) {
  const fs::path reg = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/reg.exe";
  ML_REQUIRE_PEER(testsupport::HaveWine64() && fs::exists(reg), "Wine's 64-bit loader and reg.exe are not installed");
  testsupport::TestMachine t(Arch::Win64, "wine-run");
  auto o = t.Options();
  o.wineProgram = testsupport::kWine64;
  // The machine is opened again because the Wine loader to use is given in the options at opening.
  t.machine = std::make_unique<Machine>(Machine::Open(t.prefix, o));
  fs::create_directories(t.C() / "tools");
  fs::copy_file(reg, t.C() / "tools" / "reg.exe");

  HKEY key = 0;
  ASSERT_EQ(t.M().Reg().RegCreateKeyA(HKEY_CURRENT_USER, "Software\\MlTest", &key), ERROR_SUCCESS);
  const char ours[] = "ours";
  t.M().Reg().RegSetValueExA(key, "Before", 0, REG_SZ, reinterpret_cast<const BYTE*>(ours), sizeof ours);
  t.M().Reg().RegCloseKey(key);

  // Our unsaved change reaches Wine, and Wine's change comes back once it has ended.
  ProgramRun run = t.M().StartProgram("C:\\TOOLS\\REG query HKCU\\Software\\MlTest /v Before", 0, true);
  // The query succeeds only if Wine found the value, so a zero exit code proves that the unsaved
  // change was written before the program started. The command also spells the path in capitals
  // and without ".exe", which must still find tools/reg.exe.
  EXPECT_EQ(run.exitCode, 0);
  run = t.M().StartProgram("C:\\tools\\reg.exe add HKCU\\Software\\MlTest /v After /d theirs /f", 0, true);
  EXPECT_EQ(run.exitCode, 0);
  // The server must be gone by the time StartProgram returns, or its later writes could cross with
  // ours.
  EXPECT_FALSE(IsServerRunning(t.prefix));
  // Read through the same live registry object, so the files Wine wrote must have been loaded back
  // into it.
  EXPECT_EQ(Query(t.M().Reg(), HKEY_CURRENT_USER, "Software\\MlTest", "After"), "theirs");
  EXPECT_EQ(Query(t.M().Reg(), HKEY_CURRENT_USER, "Software\\MlTest", "Before"), "ours");
}

}  // namespace
}  // namespace platform::kernel
