// qlremove in-process, on logs written by the support library's log writer (with the facts it records) against a
// fresh prefix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "RemovalFixture.h"
#include "platform/kernel/Process.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "remove/Removal.h"
#include "support/Files.h"
#include "support/MachineOptions.h"
#include "support/Process.h"
#include "support/SetupHarness.h"
#include "support/TempDir.h"

namespace {

using namespace removaltest;  // NOLINT: the fixture is these tests' vocabulary

// ---- A failed installation taken back whole ----

TEST(Removal, TakesBackEveryCommittedChangeAndLeavesAbortedOnesAlone) {
  // One log mixes new directories, files, keys and values with a value that was overwritten and an
  // action that was aborted, and a single removal has to treat each by its own rule.
  SetupHarness h;
  const std::string app = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodora";
  // Set before the installation, so that the log can record the old data this value has to return
  // to.
  Install::SetString(h, "SOFTWARE\\Existing", "Kept", "old text");
  h.WriteFile("C:\\windows\\before.ini", "was here");
  {
    Install in(h);
    in.Dir("C:\\Apps");
    in.Dir("C:\\Apps\\Melodora32");
    in.File("PrivateFile", "C:\\Apps\\Melodora32\\Melodora32.exe", "MZ program");
    in.File("PrivateFile", "C:\\Apps\\Melodora32\\readme.txt", "read me");
    // This makes two levels, Melodora and Settings below it. Both have to go, which is why the
    // check further down looks for the upper one.
    in.Key("HKEY_LOCAL_MACHINE\\SOFTWARE", "SOFTWARE", "Melodora\\Settings");
    in.Value(app + "\\Settings", "SOFTWARE\\Melodora\\Settings", "Catalogue", "C:\\Apps\\Melodora32\\x.mdb");
    // Overwriting an existing value and adding a new one are undone differently: Kept gets its old
    // data back, Added is deleted.
    in.Value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Existing", "SOFTWARE\\Existing", "Kept", "new text");
    in.Value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Existing", "SOFTWARE\\Existing", "Added", "ours");
    // A file the installer decided not to copy: the file there is not the installation's.
    in.Open("PrivateFile", Q("C:\\windows\\before.ini"));
    // The aborted record names a file that does exist. Undoing it like a committed one would
    // delete before.ini, which the installation never wrote.
    in.Abort();
    in.End();
  }
  h.machine.SaveRegistry();

  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kRemoved) << testing::PrintToString(out.lines);

  h.machine.ReloadRegistry();  // what was saved, not just what is in memory
  EXPECT_FALSE(fs::exists(h.Host("C:\\Apps")));
  EXPECT_FALSE(fs::exists(h.Host(kLog)));
  EXPECT_TRUE(h.Exists("C:\\windows\\before.ini"));
  EXPECT_FALSE(KeyExists(h, "SOFTWARE\\Melodora"));
  // SOFTWARE is only the base under which the keys were made, so it stays however little is left
  // in it.
  EXPECT_TRUE(KeyExists(h, "SOFTWARE"));
  auto kept = ValueOf(h, "SOFTWARE\\Existing", "Kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->type, reg::REG_SZ);
  // Nine bytes, not eight: REG_SZ data includes the terminating null, and the removal has to
  // restore it with the text.
  EXPECT_EQ(std::string(kept->data.begin(), kept->data.end()), std::string("old text", 9));
  EXPECT_FALSE(ValueOf(h, "SOFTWARE\\Existing", "Added"));
}

// A log of zero bytes counts as a log without changes, so the removal succeeds and deletes it. A
// file with other text in it is refused instead, as
// ADamagedLogNeedsForceAndAFileThatIsNoLogIsNeverTouched shows.
TEST(Removal, AnEmptyLogRemovesOnlyItself) {
  SetupHarness h;
  h.WriteFile(kLog, "");
  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kRemoved);
  EXPECT_FALSE(fs::exists(h.Host(kLog)));
}

TEST(Removal, TheSupportLibraryRecordsWhatTheRemovalNeeds) {
  // The installer logs through the support library, which adds the facts itself.
  SetupHarness h;
  Install::SetString(h, "SOFTWARE\\Existing", "Kept", "old text");
  platform::support::SupportLibrary& lib = h.support;
  ASSERT_EQ(lib.EnableLogging(kLog), 0);
  // The action is opened before the value changes, since the old data can only be recorded while
  // it is still there. Swapping this with the next SetString would record "new text" as the state
  // to go back to.
  ASSERT_EQ(lib.NewAction("RegValue", Q2("HKEY_LOCAL_MACHINE\\SOFTWARE\\Existing", "Kept")), 0);
  Install::SetString(h, "SOFTWARE\\Existing", "Kept", "new text");
  ASSERT_EQ(lib.CommitAction(), 0);
  ASSERT_EQ(lib.NewAction("PrivateFile", Q("C:\\windows\\ours.txt")), 0);
  h.WriteFile("C:\\windows\\ours.txt", "ours");
  ASSERT_EQ(lib.CommitAction(), 0);
  // An aborted action stands between two committed ones, so that after.txt shows that the log
  // stays usable after an abort.
  ASSERT_EQ(lib.NewAction("PrivateFile", Q("C:\\windows\\skipped.txt")), 0);
  ASSERT_EQ(lib.AbortAction(), 0);
  ASSERT_EQ(lib.NewAction("PrivateFile", Q("C:\\windows\\after.txt")), 0);
  h.WriteFile("C:\\windows\\after.txt", "after");
  ASSERT_EQ(lib.CommitAction(), 0);
  ASSERT_EQ(lib.DisableLogging(), 0);

  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kRemoved) << testing::PrintToString(out.lines);
  EXPECT_FALSE(fs::exists(h.Host("C:\\windows\\ours.txt")));
  EXPECT_FALSE(fs::exists(h.Host("C:\\windows\\after.txt")));
  auto kept = ValueOf(h, "SOFTWARE\\Existing", "Kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->data.begin(), kept->data.end()), std::string("old text", 9));
}

// ---- Shared and system files ----

TEST(Removal, SharedFilesGoOnlyWhenNoOtherApplicationCountsThem) {
  // The removal takes back only as many counts as the log holds. In the last row 2 others plus 2
  // of ours make 4, and 4 - 2 = 2 keeps the file. In the second row 0 + 2 - 2 = 0, so both the
  // file and its count go.
  struct Case {
    const char* name;
    platform::DWORD countBefore;  // other applications' count; 0: no count
    int installs;                 // how often this installation counted it
    bool fileRemoved;
    platform::DWORD countAfter;  // 0: the value is gone
  } cases[] = {
      {"new file, counted once", 0, 1, true, 0},
      {"counted twice by one installation", 0, 2, true, 0},
      {"another application uses it", 1, 1, false, 1},
      {"two others use it, counted twice here", 2, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    const std::string path = "C:\\windows\\system32\\MLSHARE.DLL";
    // With no count before, neither the value nor the file exists yet, and the installation makes
    // both.
    if (c.countBefore > 0) {
      h.WriteFile(path, "shared");
      reg::HKEY k = 0;
      h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, kCounts, &k);
      h.machine.Reg().RegSetValueExA(k, path.c_str(), 0, reg::REG_DWORD,
                                     reinterpret_cast<const platform::BYTE*>(&c.countBefore), 4);
      h.machine.Reg().RegCloseKey(k);
    }
    {
      Install in(h);
      // Counting twice means two logged actions for the same path, as when an installation copies
      // one shared file for two of its parts. No End follows, and a removal after a failed
      // installation must manage without it.
      for (int i = 0; i < c.installs; ++i) in.File("SharedFile", path, "shared", true);
    }
    const Outcome out = Remove(h, Failed());
    // A shared file that others still count is left in place by rule, so the removal is still
    // complete.
    EXPECT_EQ(out.status, tools::remove::kRemoved) << testing::PrintToString(out.lines);
    EXPECT_EQ(!fs::exists(h.Host(path)), c.fileRemoved);
    EXPECT_EQ(Install::ReadCount(h, path), c.countAfter);
    // ReadCount gives 0 for a missing value, so only this second look tells a deleted count from
    // one left behind at zero.
    if (c.countAfter == 0) {
      EXPECT_FALSE(ValueOf(h, kCounts, path));
    }
  }
}

// The count goes from nothing to 1 and back, and its value is deleted, yet the file stays even
// though nothing counts it any more. Leaving it does not make the removal incomplete.
TEST(Removal, SystemFilesStayButTheirCountIsTakenBack) {
  SetupHarness h;
  const std::string path = "C:\\windows\\system32\\MLSYS.DLL";
  {
    Install in(h);
    in.File("SystemFile", path, "system", true);
  }
  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kRemoved);
  EXPECT_TRUE(fs::exists(h.Host(path)));
  EXPECT_FALSE(ValueOf(h, kCounts, path));
}

// ---- What cannot be undone is reported and kept ----

TEST(Removal, AFileChangedSinceItWasInstalledIsKeptAndReported) {
  // Either difference is enough by itself: the first row makes the file four bytes longer, the
  // second keeps size and content and only moves the modification time back by 30 hours.
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
  } cases[] = {
      {"other size", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"other time",
       [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(30)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    {
      Install in(h);
      in.Dir("C:\\Apps");
      in.File("PrivateFile", "C:\\Apps\\data.mdb", "catalogue");
      in.File("PrivateFile", "C:\\Apps\\readme.txt", "read me");
    }
    c.change(h.Host("C:\\Apps\\data.mdb"));
    const Outcome out = Remove(h, Failed());
    EXPECT_EQ(out.status, tools::remove::kIncomplete);
    EXPECT_TRUE(out.Mentions("C:\\Apps\\data.mdb: it has changed since it was installed"))
        << testing::PrintToString(out.lines);
    // The kept file also holds its directory in place, so one changed file gives two reports.
    EXPECT_TRUE(out.Mentions("C:\\Apps: the directory is not empty"));
    EXPECT_TRUE(fs::exists(h.Host("C:\\Apps\\data.mdb")));
    // The unchanged neighbour still goes: a change that cannot be undone does not stop the others.
    EXPECT_FALSE(fs::exists(h.Host("C:\\Apps\\readme.txt")));
  }
}

// The installation made two levels; Wine later put a key of its own beside the deeper one.
TEST(Removal, AKeyLevelThatHoldsAnothersKeyIsKeptAndNamed) {
  SetupHarness h;
  {
    Install in(h);
    in.Key("HKEY_LOCAL_MACHINE\\SOFTWARE", "SOFTWARE", "App Paths\\Melodora32.exe");
    in.End();
  }
  // The empty name sets the key's default value. Creating this key after the log has ended puts
  // something below App Paths that the log knows nothing of.
  Install::SetString(h, "SOFTWARE\\App Paths\\iexplore.exe", "", "iexplore.exe");
  h.machine.SaveRegistry();
  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kIncomplete);
  // The report names the level that was kept, App Paths, and not the deeper key from the log,
  // which could be deleted.
  EXPECT_TRUE(out.Mentions("kept: HKEY_LOCAL_MACHINE\\SOFTWARE\\App Paths: the key is not empty"))
      << testing::PrintToString(out.lines);
  h.machine.ReloadRegistry();
  EXPECT_FALSE(KeyExists(h, "SOFTWARE\\App Paths\\Melodora32.exe"));
  EXPECT_TRUE(KeyExists(h, "SOFTWARE\\App Paths\\iexplore.exe"));
}

// The first row has a log with an action the removal does not know. The others leave a good log at
// kLog and pass a path that leads to no log on the prefix's drives. Force is set in all four, so
// -f does not lift these refusals.
TEST(Removal, RefusesLogsItCannotUseAndChangesNothing) {
  struct Case {
    const char* name;
    std::string logText;  // written at C:\windows\MLTEST.LOG before a committed file action
    const char* logPath;
    bool force;
    const char* says;
  } cases[] = {
      {"a key nobody knows", "Frobnicate", kLog, true, "(Frobnicate)"},
      {"no such drive", "", "Q:\\MLTEST.LOG", true, "is not on any drive"},
      {"a network path", "", "\\\\server\\share\\MLTEST.LOG", true, "is not on any drive"},
      {"climbing above the drive", "", "C:\\..\\..\\..\\etc\\passwd", true, "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    {
      Install in(h);
      in.File("PrivateFile", "C:\\windows\\ours.txt", "ours");
      // The unknown action is committed after ours.txt was logged, so the log also holds a change
      // that could have been undone. The refusal must leave that one alone too.
      if (!c.logText.empty()) {
        in.Open(c.logText, Q("C:\\somewhere"));
        in.Commit();
      }
    }
    RemovalOptions o = Failed(c.logPath);
    o.force = c.force;
    const Outcome out = Remove(h, o);
    EXPECT_EQ(out.status, tools::remove::kRefused);
    EXPECT_TRUE(out.Mentions(c.says)) << testing::PrintToString(out.lines);
    EXPECT_TRUE(fs::exists(h.Host("C:\\windows\\ours.txt")));
    // The log has to survive a refusal, or a later run would have nothing to work from.
    EXPECT_TRUE(fs::exists(h.Host(kLog)));
  }
}

// Force lets the removal pass over a line it cannot read in something that is otherwise a log. It
// does not turn any file named with -n into one: the third row must leave the text file as it is.
TEST(Removal, ADamagedLogNeedsForceAndAFileThatIsNoLogIsNeverTouched) {
  struct Case {
    const char* name;
    bool notALog;
    bool force;
    int status;
  } cases[] = {
      {"damaged, without -f", false, false, tools::remove::kRefused},
      {"damaged, with -f", false, true, tools::remove::kRemoved},
      {"not a log, even with -f", true, true, tools::remove::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    if (c.notALog) {
      h.WriteFile(kLog, "[Setup]\nTitle=Something precious\n");
    } else {
      {
        Install in(h);
        in.File("PrivateFile", "C:\\windows\\ours.txt", "ours");
      }
      // The bad line comes after the good records, and the inner block has ended the Install
      // before the file is opened for appending.
      std::ofstream(h.Host(kLog), std::ios::app) << "GARBAGE\tline\n";
    }
    RemovalOptions o = Failed();
    o.force = c.force;
    const Outcome out = Remove(h, o);
    EXPECT_EQ(out.status, c.status) << testing::PrintToString(out.lines);
    // A refusal keeps the log and a removal deletes it, so the log's presence follows the expected
    // status in all three rows.
    EXPECT_EQ(fs::exists(h.Host(kLog)), c.status == tools::remove::kRefused);
    // The row without a log never installed ours.txt, so there is nothing to compare.
    if (!c.notALog) {
      EXPECT_EQ(fs::exists(h.Host("C:\\windows\\ours.txt")), c.status == tools::remove::kRefused);
    }
  }
}

// ---- An installer stopped in the middle of a change ----

TEST(Removal, ChangesLeftOpenGoBackToTheStateBeforeThem) {
  // Two actions are still open when the log breaks off: the copy of big.dat and the change of
  // Kept. Without a commit the removal has to go by what was recorded when they were opened: no
  // file, and "old text".
  SetupHarness h;
  Install::SetString(h, "SOFTWARE\\Existing", "Kept", "old text");
  {
    Install in(h);
    in.Dir("C:\\Apps");
    in.Open("PrivateFile", Q("C:\\Apps\\big.dat"));  // the copy was going on
    // This action is opened while the one for big.dat is still open. The Commit below closes the
    // inner one only, so records can nest.
    in.Open("CreateDir", Q("C:\\Apps\\Sub"));
    fs::create_directory(h.Host("C:\\Apps\\Sub"));
    in.Commit();
    h.WriteFile("C:\\Apps\\big.dat", "half of it");
    in.Open("RegValue", Q2("HKEY_LOCAL_MACHINE\\SOFTWARE\\Existing", "Kept"));
    Install::SetString(h, "SOFTWARE\\Existing", "Kept", "half-written");
    // killed here: no further records
  }
  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kRemoved) << testing::PrintToString(out.lines);
  // The directory can only go if the half-written file and the committed Sub inside it went first.
  EXPECT_FALSE(fs::exists(h.Host("C:\\Apps")));
  auto kept = ValueOf(h, "SOFTWARE\\Existing", "Kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->data.begin(), kept->data.end()), std::string("old text", 9));
}

// A file that was there and empty, being filled when the installation was killed, goes back to empty with its
// old time; one the installation had finished with stays as it was left, as every file that was there before.
TEST(Removal, AnEmptyFileCutShortWhileBeingFilledIsEmptiedAgain) {
  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "finished" : "cut short");
    SetupHarness h;
    h.WriteFile("C:\\Apps\\empty.dat", "");
    const fs::path host = h.Host("C:\\Apps\\empty.dat");
    // The two entries are access time and modification time. The odd nanoseconds make sure that
    // the time is restored in full and not just to the second.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), old, 0), 0);
    {
      Install in(h);
      // Opening the action is what records the empty file and its old time, so it has to come
      // after utimensat and before the write.
      in.Open("PrivateFile", Q("C:\\Apps\\empty.dat"));
      h.WriteFile("C:\\Apps\\empty.dat", "part of the new content");
      if (finished) {
        in.Commit();
        in.End();
      }
    }
    const Outcome out = Remove(h, Failed());
    EXPECT_EQ(out.status, tools::remove::kRemoved) << testing::PrintToString(out.lines);
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    if (finished) {
      // 23 is the length of "part of the new content". Once committed, the content stays, because
      // the file itself was there before the installation.
      EXPECT_EQ(st.st_size, 23);
    } else {
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
      EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    }
  }
}

// ---- The user's own removal ----

TEST(Removal, AsksBeforeStartingAndBeforeASharedFileNobodyElseUses) {
  // The answers are given in the order of the boxes: first whether to start, then whether the
  // shared file may go. Declining the first ends the run before the second is asked. Keeping the
  // shared file is the user's choice, so that row still counts as removed.
  struct Case {
    const char* name;
    std::vector<int> answers;
    int status;
    bool privateRemoved;
    bool sharedRemoved;
  } cases[] = {
      {"no to starting", {platform::toolkit::IDNO}, tools::remove::kDeclined, false, false},
      {"yes, keep the shared file",
       {platform::toolkit::IDYES, platform::toolkit::IDNO},
       tools::remove::kRemoved,
       true,
       false},
      {"yes to both", {platform::toolkit::IDYES, platform::toolkit::IDYES}, tools::remove::kRemoved, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    {
      Install in(h);
      in.File("SharedFile", "C:\\windows\\system32\\MLSHARE.DLL", "shared", true);
      in.File("PrivateFile", "C:\\windows\\ours.txt", "ours");
    }
    for (int a : c.answers) h.driver.Answer(a);
    // No error code is set, which makes this the user's own removal. The same log run with
    // Failed() asks nothing.
    RemovalOptions o;
    o.logPath = kLog;
    const Outcome out = Remove(h, o, /*ask=*/true);
    EXPECT_EQ(out.status, c.status) << testing::PrintToString(out.lines);
    EXPECT_TRUE(h.driver.Done());
    ASSERT_FALSE(h.Boxes().empty());
    EXPECT_NE(h.Boxes()[0].text.find("Are you sure you want to remove"), std::string::npos);
    // The declined row shows only one box, so the second may be looked at only when it exists.
    if (h.Boxes().size() > 1) {
      EXPECT_NE(h.Boxes()[1].text.find("MLSHARE.DLL"), std::string::npos);
    }
    EXPECT_EQ(!fs::exists(h.Host("C:\\windows\\ours.txt")), c.privateRemoved);
    EXPECT_EQ(!fs::exists(h.Host("C:\\windows\\system32\\MLSHARE.DLL")), c.sharedRemoved);
  }
}

// The same options as in the test before, but with nobody to ask. Missing consent counts as a
// refusal, not as a yes.
TEST(Removal, WithoutAWayToAskTheUsersRemovalChangesNothing) {
  SetupHarness h;
  {
    Install in(h);
    in.File("PrivateFile", "C:\\windows\\ours.txt", "ours");
  }
  RemovalOptions o;
  o.logPath = kLog;
  const Outcome out = Remove(h, o, /*ask=*/false);
  EXPECT_EQ(out.status, tools::remove::kRefused);
  EXPECT_TRUE(fs::exists(h.Host("C:\\windows\\ours.txt")));
}

// The entry goes with the values the installation wrote into it; what someone else put there, or changed since,
// stays, and so does the entry holding it.
TEST(Removal, TheUninstallEntryLosesOnlyWhatTheInstallationWrote) {
  // The status follows from what happened to the installation's own values. A foreign Comments
  // value keeps the entry, but both logged values are gone, so that is complete. A changed
  // DisplayName is itself one of the logged values and is kept, so that is incomplete.
  struct Case {
    const char* name;
    const char* otherValue;   // a value another program added to the entry afterwards (null: none)
    const char* changedName;  // the display name as the user changed it afterwards (null: unchanged)
    bool entryStays;
    int status;
  } cases[] = {
      {"as installed", nullptr, nullptr, false, tools::remove::kRemoved},
      {"another program added a value", "Comments", nullptr, true, tools::remove::kRemoved},
      {"the user renamed it", nullptr, "My catalogue", true, tools::remove::kIncomplete},
  };
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const std::string entry = uninstall + "\\QLREMOVE #1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    // A second installation's entry starts the same program with another log. It must survive, so
    // the program's name alone must not decide which entry belongs to this removal.
    Install::SetString(h, uninstall + "\\Other", "UninstallString", "C:\\windows\\QLREMOVE.EXE -n \"C:\\other.log\" ");
    {
      Install in(h);
      reg::HKEY k = 0;
      // The entry's key is made directly and no key action is logged for it. The log only holds
      // its values, so the key has to go because it is the entry of this log and has become empty.
      h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, entry.c_str(), &k);
      h.machine.Reg().RegCloseKey(k);
      const std::string full = "HKEY_LOCAL_MACHINE\\" + entry;
      in.Value(full, entry, "DisplayName", "Melodora32");
      // The log's path is in lower case here, unlike kLog, so finding the entry by its log must
      // not depend on case.
      in.Value(full, entry, "UninstallString", "C:\\windows\\QLREMOVE.EXE -n \"C:\\windows\\mltest.log\" ");
      in.End();
    }
    if (c.otherValue) Install::SetString(h, entry, c.otherValue, "added later");
    if (c.changedName) Install::SetString(h, entry, "DisplayName", c.changedName);
    h.driver.Answer(platform::toolkit::IDYES);
    RemovalOptions o;
    o.logPath = kLog;
    const Outcome out = Remove(h, o, /*ask=*/true);
    EXPECT_EQ(out.status, c.status) << testing::PrintToString(out.lines);
    ASSERT_FALSE(h.Boxes().empty());
    // The question uses the name the entry holds now, not the one in the log: after the rename it
    // asks about "My catalogue".
    EXPECT_NE(h.Boxes()[0].text.find(std::string("remove ") + (c.changedName ? c.changedName : "Melodora32")),
              std::string::npos);
    h.machine.ReloadRegistry();
    EXPECT_EQ(KeyExists(h, entry), c.entryStays);
    // The command goes even when the entry stays, since it would start a removal whose log has
    // been used.
    EXPECT_FALSE(ValueOf(h, entry, "UninstallString"));
    EXPECT_EQ(ValueOf(h, entry, "DisplayName").has_value(), c.changedName != nullptr);
    if (c.otherValue) {
      EXPECT_TRUE(ValueOf(h, entry, c.otherValue));
    }
    EXPECT_TRUE(KeyExists(h, uninstall + "\\Other"));
  }
}

// ---- The command line ----

TEST(RemovalArguments, TheInstallersCommandLines) {
  // The last row shows that -e 0 is the same as no -e at all: zero reports no failure, so the run
  // is treated as the user's own. The second has two spaces after -w and a process number of
  // 4294967295, which does not fit a signed 32-bit integer.
  struct Case {
    const char* line;
    const char* log;
    std::optional<int> code;
    bool force;
    std::optional<long> pid;
  } cases[] = {
      {"QLREMOVE.EXE -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" ",
       "C:\\Program Files\\Melodora32\\QLREMOVE.LOG", std::nullopt, false, std::nullopt},
      {"C:\\windows\\QLREMOVE.EXE -n \"C:\\users\\me\\Temp\\MLS00001.LOG\" -e 3 -f -w  4294967295",
       "C:\\users\\me\\Temp\\MLS00001.LOG", 3, true, 4294967295L},
      {"QLREMOVE.EXE -n \"C:\\a.log\" -e 0", "C:\\a.log", std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = platform::kernel::SplitCommandLine(c.line);
    // The split line begins with the program's name, while the parser expects only what follows
    // it.
    args.erase(args.begin());
    const RemovalOptions o = tools::remove::ParseRemovalArguments(args);
    EXPECT_EQ(o.logPath, c.log);
    EXPECT_EQ(o.errorCode, c.code);
    EXPECT_EQ(o.force, c.force);
    EXPECT_EQ(o.waitPid, c.pid);
  }
  // In order: nothing at all, -n without its value, no -n, an error code that is no number, a
  // process number of zero, and an unknown switch. They throw instead of falling back to a
  // default, so a mistyped command never starts a removal.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {}, {"-n"}, {"-e", "1"}, {"-n", "C:\\a", "-e", "x"}, {"-n", "C:\\a", "-w", "0"}, {"-n", "C:\\a", "/x"}}) {
    EXPECT_THROW(tools::remove::ParseRemovalArguments(bad), tools::remove::UsageError) << testing::PrintToString(bad);
  }
}

// ---- -w: the log is read only after the installer has ended ----

TEST(RemovalProgram, WaitsForTheInstallerBeforeReadingItsLog) {
  SetupHarness h;
  const fs::path logHost = h.Host(kLog);
  const fs::path lateDir = h.Host("C:\\Late");
  std::string logText;
  {
    // The log is made in a second prefix, so that in the first neither the log nor C:\Late exists
    // until the child makes them. Its records hold Windows paths, which is why the text can be
    // used in the other prefix.
    SetupHarness scratch;
    {
      Install in(scratch);
      in.Dir("C:\\Late");
    }
    logText = scratch.ReadFile(kLog);
  }
  // The "installer": makes its directory and writes its log only when released, then ends.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  // Forked before std::async starts its thread, and the strings are prepared beforehand, so that
  // the child needs only plain system calls.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);
    char byte;
    // Blocks until the parent closes the last write end; read then returns 0 and the loop ends. A
    // negative result, such as an interrupted call, is tried again. The child has closed its own
    // copy of the write end above, since otherwise that end of file would never come.
    while (::read(release[0], &byte, 1) < 0) {
    }
    ::mkdir(lateDir.c_str(), 0755);
    const int fd = ::open(logHost.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(fd, logText.data(), logText.size());
    ::close(fd);
    ::_exit(0);
  }
  ::close(release[0]);

  std::map<std::string, std::string> env = {{"WINEPREFIX", h.prefixDir.string()}};
  // Filled by the removal's thread and read here only after get() has returned, so it needs no
  // lock.
  std::vector<std::string> lines;
  // The removal must run beside this thread. It waits for the child, and the child waits for the
  // pipe to be closed below, so a direct call would never return.
  auto removal = std::async(std::launch::async, [&] {
    return tools::remove::RemovalProgram({"-n", kLog, "-e", "1", "-f", "-w", std::to_string(child)},
                                         testsupport::EnvironmentOf(env),
                                         [&lines](const std::string& l) { lines.push_back(l); });
  });
  ::close(release[1]);  // the installer may finish now
  // The child is collected here while the removal may still be waiting for it; get() afterwards
  // brings the removal's result.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Reading before the installer ended would find no log at all.
  EXPECT_EQ(removal.get(), tools::remove::kRemoved) << testing::PrintToString(lines);
  // Both the log and the directory appeared only after the removal had been started, so their
  // absence shows that it read the late log and acted on it.
  EXPECT_FALSE(fs::exists(logHost));
  EXPECT_FALSE(fs::exists(lateDir));
}

}  // namespace

namespace {

// The program's own usage, whichever stream it goes to, keeps its lines (the status line keeps what it shows to one
// line, so the usage must not pass through it).
TEST(RemovalProgramUsage, TheUsageKeepsItsLines) {
  // These runs start the real executable, because the choice of stream and the status line are
  // part of the program and not of RemovalUsage.
  testsupport::RunOptions help;
  help.out = testsupport::Sink::Capture;
  help.err = testsupport::Sink::Null;
  const testsupport::RunResult shown = testsupport::Execute({ML_QLREMOVE_EXE, "--help"}, help);
  EXPECT_EQ(shown.exitCode, 0);
  // An exact comparison, so a lost or added line break fails it as well.
  EXPECT_EQ(shown.output, tools::remove::RemovalUsage());

  testsupport::TempDir dir("usage");
  testsupport::RunOptions wrong;
  wrong.out = testsupport::Sink::Null;
  // After a wrong argument the usage belongs on the error stream, behind one line that names the
  // argument. Standard output is dropped here, so text sent there would be missing from the file.
  wrong.err = testsupport::Sink::File;
  wrong.errFile = dir.Path() / "err.txt";
  EXPECT_EQ(testsupport::Execute({ML_QLREMOVE_EXE, "-x"}, wrong).exitCode, tools::remove::kUsage);
  EXPECT_EQ(testsupport::ReadFile(wrong.errFile), "qlremove: unknown argument '-x'\n" + tools::remove::RemovalUsage());
}

}  // namespace
