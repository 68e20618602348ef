// What a complete removal leaves: no key the first stage noted as the installation's (once empty), and no
// removal utility in the Windows directory once nothing names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "RemovalFixture.h"
#include "support/MachineOptions.h"

namespace {

using namespace removaltest;

// The three rows separate the two conditions for deleting a key. The first is noted and empty once
// MLSHARE.DLL's count is gone, so it goes. The second is noted too, but OTHER.DLL's value still
// sits in it. The third ends just as empty as the first and stays, because nothing in the log says
// that the installation made it.
TEST(RemovalLeavesNothing, AKeyNotedAsTheInstallationsGoesOnceEmpty) {
  struct Case {
    const char* name;
    bool noted;
    bool otherCount;  // another application counts a file there
    bool keyStays;
  } cases[] = {
      {"noted, empty after the removal", true, false, false},
      {"noted, another application's count in it", true, true, true},
      {"not noted: it was there before", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    if (c.otherCount) Install::SetString(h, kCounts, "C:\\Other\\OTHER.DLL", "1");
    {
      Install in(h);
      in.File("SharedFile", "C:\\windows\\system32\\MLSHARE.DLL", "dll", true);
      in.End();
      if (c.noted) {
        // A second writer adds to the log that Install has just ended. The note is the prefix
        // kKeyMadeNote followed directly by the key's full name.
        LogWriter more;
        ASSERT_EQ(more.EnableLogging(h.Host(kLog).string()), 0);
        more.LogNote(std::string(tools::remove::kKeyMadeNote) + kCountsFull);
      }
    }
    const Outcome out = Remove(h, Failed(kLog));
    EXPECT_EQ(out.status, tools::remove::kRemoved) << testing::PrintToString(out.lines);
    // Without the reload the check would see the key in memory, not what the removal saved.
    h.machine.ReloadRegistry();
    EXPECT_EQ(KeyExists(h, kCounts), c.keyStays);
  }
}

// This runs RemovalProgram as a whole, because its last argument, the path the program was started
// from, is what decides whether the placed copy may go.
TEST(RemovalLeavesNothing, ThePlacedUtilityRemovesItselfWhenNothingNamesIt) {
  struct Case {
    const char* name;
    bool runsAsPlacedCopy;
    const char* otherEntry;  // another installation's uninstall command, or null
    bool programStays;
  } cases[] = {
      {"the placed copy, nothing names it", true, nullptr, false},
      {"another installation's entry starts it", true, "C:\\WINDOWS\\qlremove.exe -n \"C:\\Other\\QLREMOVE.LOG\" ",
       true},
      {"another entry starts another program", true, "\"C:\\Other\\remove.exe\" -n \"C:\\Other\\QLREMOVE.LOG\"", false},
      {"run from elsewhere", false, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    const char* const placed = "C:\\windows\\QLREMOVE.EXE";
    h.WriteFile(placed, "#!/bin/sh\n");
    h.WriteFile("C:\\Other\\remove.exe", "#!/bin/sh\n");
    const fs::path elsewhere = h.root / "qlremove";
    std::ofstream(elsewhere) << "#!/bin/sh\n";
    if (c.otherEntry)
      Install::SetString(h, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QLREMOVE #1", "UninstallString",
                         c.otherEntry);
    {
      Install in(h);
      in.Dir("C:\\App");
      in.End();
    }
    // RemovalProgram finds the prefix through WINEPREFIX and reads its hives from disk, so an
    // entry held only in memory would go unseen.
    h.machine.SaveRegistry();
    const std::map<std::string, std::string> env = {{"WINEPREFIX", h.prefixDir.string()}};
    std::vector<std::string> lines;
    const int status = tools::remove::RemovalProgram(
        {"-n", kLog, "-e", "1", "-f"}, testsupport::EnvironmentOf(env),
        [&lines](const std::string& l) { lines.push_back(l); },
        c.runsAsPlacedCopy ? h.Host(placed).string() : elsewhere.string());
    EXPECT_EQ(status, tools::remove::kRemoved) << testing::PrintToString(lines);
    EXPECT_FALSE(h.Exists("C:\\App"));
    EXPECT_EQ(h.Exists(placed), c.programStays);
  }
}

}  // namespace
