// Programs: started natively or through Wine, run-time errors, the built-in text viewer.
#include <gtest/gtest.h>

#include "platform/kernel/Process.h"
#include "support/MachineTests.h"
#include "support/Programs.h"

namespace platform::kernel {
namespace {

using namespace machine_tests;

// ---- Starting programs ----

using testsupport::WriteScript;

TEST(Programs, ScriptsAndElfFilesRunNatively) {
  TestMachine t;
  const fs::path out = t.root / "args.txt";
  WriteScript(t.C() / "tools" / "record", "printf '%s|' \"$@\" > '" + out.string() + "'\npwd >> '" + out.string() +
                                              "'\necho \"$WINEPREFIX\" >> '" + out.string() + "'\nexit 3\n");
  ASSERT_TRUE(t.M().SetCurrentDirectoryA("C:\\tools"));
  ProgramRun run = t.M().StartProgram("C:\\TOOLS\\record \"two words\" plain \"q\\\"uote\"", 1, true);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(ReadFile(out), "two words|plain|q\"uote|" + (t.C() / "tools").string() + "\n" + t.prefix.string() + "\n");

  // Found by name in the system directory, with ".exe" added.
  fs::copy_file("/bin/true", t.C() / "windows" / "system32" / "mltrue.exe");
  EXPECT_EQ(t.M().StartProgram("mltrue", 1, true).exitCode, 0);
  EXPECT_EQ(t.M().FindProgram("MLTRUE.EXE"), t.C() / "windows" / "system32" / "mltrue.exe");

  // Not waiting: the program runs on its own.
  const fs::path marker = t.root / "started.txt";
  WriteScript(t.C() / "windows" / "later", "echo ran > '" + marker.string() + "'\n");
  ProgramRun detached = t.M().StartProgram("later", 0, false);
  EXPECT_GT(detached.pid, 0);
  EXPECT_FALSE(detached.exitCode.has_value());
  HostProcess::WaitForPid(detached.pid);
  EXPECT_EQ(ReadFile(marker), "ran\n");
}

TEST(Programs, FailuresAreRunTimeErrors) {
  TestMachine t;
  WriteFile(t.C() / "windows" / "plain.txt", "not a program");
  // A PE file, with Wine switched off.
  std::string pe(0x48, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x40;
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  WriteFile(t.C() / "windows" / "app.exe", pe);
  struct Case {
    const char* commandLine;
    int error;
  };
  const Case cases[] = {
      {"C:\\nowhere\\prog.exe", errFileNotFound},
      {"noprogram", errFileNotFound},
      {"\\\\server\\share\\prog.exe", errFileNotFound},
      {"C:\\windows\\plain.txt", errInvalidProcedureCall},
      {"app", errInvalidProcedureCall},
      {"", errInvalidProcedureCall},
  };
  for (const Case& c : cases) {
    try {
      t.M().StartProgram(c.commandLine, 1, true);
      ADD_FAILURE() << c.commandLine << " started";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), c.error) << c.commandLine;
    }
  }
}

TEST(Programs, NotepadIsABuiltInViewer) {
  TestMachine t;
  WriteFile(t.C() / "readme.txt", "hello");
  const fs::path seen = t.root / "viewer.txt";
  WriteScript(t.root / "viewer", "echo \"$1\" > '" + seen.string() + "'\n");
  // Headless: nothing happens.
  ProgramRun headless = t.M().StartProgram("notepad C:\\README.TXT", 1, true);
  EXPECT_EQ(headless.pid, 0);
  EXPECT_FALSE(fs::exists(seen));
  // With a display the viewer gets the host file.
  t.env["DISPLAY"] = ":99";
  auto o = t.Options();
  o.textViewer = t.root / "viewer";
  t.machine = std::make_unique<Machine>(Machine::Open(t.prefix, o));
  ProgramRun shown = t.M().StartProgram("NOTEPAD.EXE C:\\README.TXT", 1, true);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(ReadFile(seen), (t.C() / "readme.txt").string() + "\n");
}

// The host programs the machine starts on its own (the text viewer, Wine) are looked for on the PATH of the
// environment the machine was given, not on the one of the process running it.
TEST(Programs, HostProgramsAreFoundOnTheMachinesOwnPath) {
  TestMachine t;
  const fs::path bin = t.root / "own-bin";
  const fs::path seen = t.root / "seen.txt";
  WriteScript(bin / "xdg-open", "echo \"viewer $1\" > '" + seen.string() + "'\n");
  WriteScript(bin / "wine", "echo \"wine $1\" > '" + seen.string() + "'\n");
  WriteFile(t.C() / "readme.txt", "hello");
  std::string pe(0x48, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x40;
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  WriteFile(t.C() / "windows" / "app.exe", pe);
  t.env["PATH"] = bin.string();
  t.env["DISPLAY"] = ":99";
  auto o = t.Options();
  o.wineProgram.reset();  // found on PATH
  t.machine = std::make_unique<Machine>(Machine::Open(t.prefix, o));

  EXPECT_EQ(t.M().StartProgram("notepad C:\\readme.txt", 1, true).exitCode, 0);
  EXPECT_EQ(ReadFile(seen), "viewer " + (t.C() / "readme.txt").string() + "\n");
  EXPECT_EQ(t.M().StartProgram("app", 1, true).exitCode, 0);
  EXPECT_EQ(ReadFile(seen), "wine " + (t.C() / "windows" / "app.exe").string() + "\n");
}

}  // namespace
}  // namespace platform::kernel
