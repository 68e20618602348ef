#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/support/LogWriter.h"
#include "support/TempDir.h"

namespace platform::support {
namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static LogContents Read(const std::string& path) {
    LogContents log = LogReader::ReadFile(path);
    EXPECT_FALSE(log.problem) << "line " << log.problem->line << ": " << log.problem->description;
    return log;
  }

  // Runs body in a child process, so that a file size limit it sets stays there, and gives its exit code (-1 when
  // it did not exit).
  static int ExitCodeInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) ::_exit(body());
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  // Lets this process's files grow to at most bytes: a write past that fails as on a full disk.
  static bool LimitFileSize(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, RLIM_INFINITY};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }

  testsupport::TempDir tmp_{"log"};
  fs::path dir_ = tmp_.Path();
};

const std::vector<std::string> kHeader = {"PLEASE DO NOT MODIFY OR DELETE THIS FILE!", "Second line."};

// Texts that would break a naive line format, each of which must come back byte for byte.
std::vector<std::string> HostileTexts() {
  return {
      "",
      "  leading and trailing blanks  ",
      "line\nbreak",
      "carriage\r\nreturn",
      "tab\tseparated\tCOMMIT",
      "\nCOMMIT\nOPEN\tRegKey\t\"x\"\n",
      "percent %41 %% %",
      "back\\slash C:\\APPS\\",
      std::string("nul\0byte", 8),
      "del\x7f and \x01\x1f controls",
      "Fran\xc3\xa7"
      "ais \xe2\x82\xac",
      "\xff\xfe raw high bytes",
      "\"quoted\", \"two\"",
  };
}

TEST_F(LogTest, HostileTextsRoundTripInEveryField) {
  const std::string path = PathOf("log");
  LogWriter w;
  ASSERT_EQ(w.EnableLogging(path, HostileTexts()), 0);
  for (const auto& t : HostileTexts()) {
    ASSERT_EQ(w.NewAction(t, t), 0);
    ASSERT_EQ(w.AddActionNote(t), 0);
    ASSERT_EQ(w.AddActionFact(t, t), 0);
    ASSERT_EQ(w.CommitAction(), 0);
    ASSERT_EQ(w.LogNote(t), 0);
    ASSERT_EQ(w.LogWarning(t, t, t), 0);
    ASSERT_EQ(w.LogError(t, t, t), 0);
  }
  ASSERT_EQ(w.DisableLogging(), 0);

  // Every byte of the file is printable ASCII, a tab between fields or the newline after a record.
  const std::string raw = Slurp(path);
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    ASSERT_TRUE((u >= 0x20 && u < 0x7f) || c == '\t' || c == '\n') << "byte " << int(u);
  }

  const LogContents log = Read(path);
  EXPECT_EQ(log.header, HostileTexts());
  EXPECT_TRUE(log.fEnded);
  const auto texts = HostileTexts();
  ASSERT_EQ(log.actions.size(), texts.size());
  ASSERT_EQ(log.messages.size(), 3 * texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& t = texts[i];
    const LogAction& a = log.actions[i];
    EXPECT_EQ(a.key, t);
    EXPECT_EQ(a.data, t);
    EXPECT_EQ(a.notes, std::vector<std::string>{t});
    ASSERT_EQ(a.facts.size(), 1u);
    EXPECT_EQ(a.facts[0].first, t);
    EXPECT_EQ(a.facts[0].second, t);
    EXPECT_EQ(a.state, LogActionState::Committed);
    EXPECT_EQ(a.depth, 0);
    const LogMessage* m = &log.messages[3 * i];
    EXPECT_EQ(m[0].kind, LogMessageKind::Note);
    EXPECT_EQ(m[0].text, t);
    for (int k : {1, 2}) {
      EXPECT_EQ(m[k].kind, k == 1 ? LogMessageKind::Warning : LogMessageKind::Error);
      EXPECT_EQ(m[k].heading1, t);
      EXPECT_EQ(m[k].heading2, t);
      EXPECT_EQ(m[k].text, t);
    }
  }
}

TEST_F(LogTest, NothingIsWrittenWhileLoggingIsOff) {
  const std::string path = PathOf("log");
  LogWriter w;
  auto everyRoutine = [&w] {
    std::vector<LONG> results = {w.NewAction("SharedFile", "\"C:\\A.DLL\""),
                                 w.AddActionNote("n"),
                                 w.AddActionFact("size", "1"),
                                 w.ChangeActionKey("PrivateFile"),
                                 w.fWithinAction(),
                                 w.CommitAction(),
                                 w.AbortAction(),
                                 w.LogNote("n"),
                                 w.LogWarning("W", "D", "t"),
                                 w.LogError("E", "D", "t"),
                                 w.DisableLogging()};
    for (LONG r : results) EXPECT_EQ(r, 0);
  };

  everyRoutine();  // before logging was ever on
  EXPECT_FALSE(fs::exists(path));

  ASSERT_EQ(w.EnableLogging(path), 0);
  ASSERT_EQ(w.NewAction("CreateDir", "\"C:\\APP\""), 0);
  ASSERT_EQ(w.DisableLogging(), 0);
  const std::string before = Slurp(path);
  everyRoutine();  // after logging was turned off, with an action left open
  EXPECT_EQ(Slurp(path), before);
  EXPECT_FALSE(w.IsLoggingEnabled());
  EXPECT_EQ(w.LogPath(), "");
}

TEST_F(LogTest, ActionsNestAndCloseInnermostFirst) {
  const std::string path = PathOf("log");
  LogWriter w;
  ASSERT_EQ(w.EnableLogging(path, kHeader), 0);
  EXPECT_EQ(w.fWithinAction(), 0);
  // Closing with nothing open is refused and leaves no record.
  EXPECT_EQ(w.CommitAction(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(w.AbortAction(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(w.AddActionNote("x"), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(w.AddActionFact("x", "y"), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(w.ChangeActionKey("x"), ERROR_INVALID_FUNCTION);

  ASSERT_EQ(w.NewAction("SharedFile", "\"C:\\APP\\SUB\\A.DLL\""), 0);
  EXPECT_NE(w.fWithinAction(), 0);
  ASSERT_EQ(w.NewAction("CreateDir", "\"C:\\APP\\SUB\""), 0);  // made on the way to installing the file
  ASSERT_EQ(w.AddActionNote("inner note"), 0);
  ASSERT_EQ(w.CommitAction(), 0);
  EXPECT_NE(w.fWithinAction(), 0);
  ASSERT_EQ(w.LogNote("between"), 0);
  ASSERT_EQ(w.ChangeActionKey("PrivateFile"), 0);
  ASSERT_EQ(w.AddActionNote("File was not found or was an older version -- new file copied"), 0);
  ASSERT_EQ(w.AddActionFact("size", "1024"), 0);
  ASSERT_EQ(w.AddActionFact("size", "2048"), 0);
  ASSERT_EQ(w.CommitAction(), 0);
  EXPECT_EQ(w.fWithinAction(), 0);

  ASSERT_EQ(w.NewAction("RegKey", "\"HKEY_LOCAL_MACHINE\\Software\\X\", \"Y\""), 0);
  ASSERT_EQ(w.AbortAction(), 0);
  ASSERT_EQ(w.NewAction("RegValue", "\"HKEY_LOCAL_MACHINE\\Software\\X\", \"V\""), 0);
  ASSERT_EQ(w.CommitAction(), 0);
  ASSERT_EQ(w.NewAction("DllSelfRegister", "\"C:\\APP\\B.DLL\""), 0);  // left open: the process died here
  ASSERT_EQ(w.NewAction("CreateDir", "\"C:\\APP\\OTHER\""), 0);
  ASSERT_EQ(w.CommitAction(), 0);

  const LogContents log = Read(path);
  EXPECT_EQ(log.header, kHeader);
  EXPECT_FALSE(log.fEnded);
  struct Expected {
    const char* key;
    int depth;
    LogActionState state;
  };
  const Expected expected[] = {
      {"PrivateFile", 0, LogActionState::Committed}, {"CreateDir", 1, LogActionState::Committed},
      {"RegKey", 0, LogActionState::Aborted},        {"RegValue", 0, LogActionState::Committed},
      {"DllSelfRegister", 0, LogActionState::Open},  {"CreateDir", 1, LogActionState::Committed},
  };
  ASSERT_EQ(log.actions.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.actions[i].key, expected[i].key);
    EXPECT_EQ(log.actions[i].depth, expected[i].depth);
    EXPECT_EQ(log.actions[i].state, expected[i].state);
    EXPECT_EQ(log.actions[i].closeLine == 0, expected[i].state == LogActionState::Open);
  }
  EXPECT_EQ(log.actions[1].notes, std::vector<std::string>{"inner note"});
  EXPECT_EQ(log.actions[0].notes.size(), 1u);
  EXPECT_EQ(log.actions[0].Fact("size"), "2048");
  EXPECT_EQ(log.actions[0].Fact("mtime"), std::nullopt);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "between");

  // Undo runs against the order of commits: the directory goes after the file installed into it.
  std::vector<std::string> undo;
  for (const LogAction* a : log.CommittedInUndoOrder()) undo.push_back(a->key + " " + a->data);
  EXPECT_EQ(undo, (std::vector<std::string>{"CreateDir \"C:\\APP\\OTHER\"",
                                            "RegValue \"HKEY_LOCAL_MACHINE\\Software\\X\", \"V\"",
                                            "PrivateFile \"C:\\APP\\SUB\\A.DLL\"", "CreateDir \"C:\\APP\\SUB\""}));
}

TEST_F(LogTest, OpeningFiles) {
  LogWriter w;
  // A missing directory, and a file that is not a log (left untouched).
  EXPECT_EQ(w.EnableLogging(PathOf("no/such/dir/log")), ERROR_PATH_NOT_FOUND);
  const std::string foreign = PathOf("foreign.txt");
  std::ofstream(foreign) << "[Setup]\nTitle=x\n";
  EXPECT_EQ(w.EnableLogging(foreign), ERROR_INVALID_DATA);
  EXPECT_EQ(Slurp(foreign), "[Setup]\nTitle=x\n");
  EXPECT_EQ(w.EnableLogging(dir_.string()), ERROR_OPEN_FAILED);
  EXPECT_FALSE(w.IsLoggingEnabled());

  // An empty file made beforehand gets the header; a log that has content is continued without a second one.
  const std::string path = PathOf("log");
  std::ofstream(path).close();
  ASSERT_EQ(w.EnableLogging(path, kHeader), 0);
  ASSERT_EQ(w.LogNote("first run"), 0);
  ASSERT_EQ(w.DisableLogging(), 0);
  ASSERT_EQ(w.EnableLogging(path, kHeader), 0);
  EXPECT_EQ(w.LogPath(), path);
  ASSERT_EQ(w.LogNote("second run"), 0);
  const LogContents log = Read(path);
  EXPECT_EQ(log.header, kHeader);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[1].text, "second run");
}

TEST_F(LogTest, SwitchingToACopyOfTheLog) {
  const std::string temp = PathOf("temp.log");
  const std::string placed = PathOf("QLREMOVE.LOG");
  LogWriter w;
  ASSERT_EQ(w.EnableLogging(temp, kHeader), 0);
  ASSERT_EQ(w.NewAction("CreateDir", "\"C:\\APP\""), 0);
  ASSERT_EQ(w.CommitAction(), 0);
  ASSERT_EQ(w.NewAction("ShellLink", "\"Group\", \"Title\""), 0);
  // Every record is in the file already, so copying it while logging is on copies all of it.
  fs::copy_file(temp, placed);
  ASSERT_EQ(w.EnableLogging(placed, kHeader), 0);
  EXPECT_EQ(w.LogPath(), placed);
  EXPECT_NE(w.fWithinAction(), 0);
  ASSERT_EQ(w.CommitAction(), 0);
  ASSERT_EQ(w.NewAction("RegValue", "\"HKEY_LOCAL_MACHINE\\U\", \"DisplayName\""), 0);
  ASSERT_EQ(w.CommitAction(), 0);

  // A switch that fails keeps logging in the placed file.
  EXPECT_EQ(w.EnableLogging(PathOf("missing/x.log")), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(w.LogPath(), placed);
  ASSERT_EQ(w.LogNote("still here"), 0);
  ASSERT_EQ(w.DisableLogging(), 0);

  const LogContents log = Read(placed);
  EXPECT_EQ(log.header, kHeader);
  ASSERT_EQ(log.actions.size(), 3u);
  for (const auto& a : log.actions) EXPECT_EQ(a.state, LogActionState::Committed) << a.key;
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_TRUE(log.fEnded);
  // The temporary log was left as it was: its last action open, no end.
  const LogContents old = Read(temp);
  ASSERT_EQ(old.actions.size(), 2u);
  EXPECT_EQ(old.actions[1].state, LogActionState::Open);
  EXPECT_FALSE(old.fEnded);
}

TEST_F(LogTest, SwitchingToAFreshFileReopensOpenActions) {
  LogWriter w;
  ASSERT_EQ(w.EnableLogging(PathOf("a.log")), 0);
  ASSERT_EQ(w.NewAction("SharedFile", "\"C:\\A.DLL\""), 0);
  ASSERT_EQ(w.NewAction("CreateDir", "\"C:\\B\""), 0);
  ASSERT_EQ(w.EnableLogging(PathOf("b.log"), kHeader), 0);
  ASSERT_EQ(w.CommitAction(), 0);
  ASSERT_EQ(w.AbortAction(), 0);
  const LogContents log = Read(PathOf("b.log"));
  EXPECT_EQ(log.header, kHeader);
  ASSERT_EQ(log.actions.size(), 2u);
  EXPECT_EQ(log.actions[0].key, "SharedFile");
  EXPECT_EQ(log.actions[0].state, LogActionState::Aborted);
  EXPECT_EQ(log.actions[1].key, "CreateDir");
  EXPECT_EQ(log.actions[1].state, LogActionState::Committed);
}

TEST_F(LogTest, ActionsLeftOpenAtTheEndStayOpenAndAreForgotten) {
  const std::string path = PathOf("log");
  LogWriter w;
  ASSERT_EQ(w.EnableLogging(path), 0);
  ASSERT_EQ(w.NewAction("SharedFile", "\"C:\\A.DLL\""), 0);
  ASSERT_EQ(w.DisableLogging(), 0);
  ASSERT_EQ(w.EnableLogging(path), 0);
  EXPECT_EQ(w.fWithinAction(), 0);
  EXPECT_EQ(w.CommitAction(), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(w.NewAction("CreateDir", "\"C:\\B\""), 0);
  ASSERT_EQ(w.CommitAction(), 0);
  const LogContents log = Read(path);
  ASSERT_EQ(log.actions.size(), 2u);
  EXPECT_EQ(log.actions[0].state, LogActionState::Open);
  EXPECT_EQ(log.actions[1].state, LogActionState::Committed);
  EXPECT_EQ(log.actions[1].depth, 0);
}

// A process killed while it logs leaves every record it was told was written, each of them whole.
TEST_F(LogTest, KilledWriterLosesNothingItReported) {
  const std::string path = PathOf("log");
  const std::string bulk(5000, 'x');
  int ack[2];
  ASSERT_EQ(::pipe(ack), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ack[0]);
    LogWriter w;
    if (w.EnableLogging(path, kHeader) != 0) ::_exit(2);
    for (long i = 0;; ++i) {
      const std::string n = std::to_string(i);
      if (w.NewAction("PrivateFile", n + "\n" + bulk) != 0 || w.AddActionNote(n) != 0 || w.CommitAction() != 0)
        ::_exit(3);
      const char one = 1;
      if (::write(ack[1], &one, 1) != 1) ::_exit(4);
    }
  }
  ::close(ack[1]);
  const int reported = 300;
  for (int got = 0; got < reported;) {
    char buf[64];
    const ssize_t n = ::read(ack[0], buf, std::min<std::size_t>(sizeof buf, reported - got));
    ASSERT_GT(n, 0) << "writer stopped early";
    got += static_cast<int>(n);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ack[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  const LogContents log = LogReader::ReadFile(path);
  EXPECT_FALSE(log.problem) << log.problem->description;  // a record cut by the kill is dropped, not a problem
  ASSERT_GE(log.actions.size(), static_cast<std::size_t>(reported));
  for (std::size_t i = 0; i < log.actions.size(); ++i) {
    const LogAction& a = log.actions[i];
    ASSERT_EQ(a.data, std::to_string(i) + "\n" + bulk);
    if (i < static_cast<std::size_t>(reported)) {
      ASSERT_EQ(a.state, LogActionState::Committed) << i;
      ASSERT_EQ(a.notes, std::vector<std::string>{std::to_string(i)});
    }
  }
}

// A file that ends in part of a record (its writer was stopped) reads as the records before it, and a writer that
// continues it first takes the part away, so the records it adds stay whole.
TEST_F(LogTest, APartOfARecordAtTheEndIsDroppedAndNeverJoinsTheNext) {
  const std::string path = PathOf("log");
  {
    LogWriter w;
    ASSERT_EQ(w.EnableLogging(path, kHeader), 0);
    ASSERT_EQ(w.LogNote("whole"), 0);
  }
  {
    std::ofstream cut(path, std::ios::app | std::ios::binary);
    cut << "OPEN\tPrivateFile\t\"C:\\A";  // no line end: the writer died here
  }
  LogContents log = LogReader::ReadFile(path);
  EXPECT_FALSE(log.problem);
  EXPECT_TRUE(log.fCutShort);
  EXPECT_TRUE(log.actions.empty());
  ASSERT_EQ(log.messages.size(), 1u);

  LogWriter w;
  ASSERT_EQ(w.EnableLogging(path, kHeader), 0);
  ASSERT_EQ(w.NewAction("CreateDir", "\"C:\\B\""), 0);
  ASSERT_EQ(w.CommitAction(), 0);
  log = LogReader::ReadFile(path);
  EXPECT_FALSE(log.problem) << log.problem->description;
  EXPECT_FALSE(log.fCutShort);
  ASSERT_EQ(log.actions.size(), 1u);
  EXPECT_EQ(log.actions[0].key, "CreateDir");
  EXPECT_EQ(log.actions[0].state, LogActionState::Committed);
}

// A record that does not fit on the disk is reported and leaves the file byte for byte as it was before it, however
// much of the record got in; the writer goes on once there is room again.
TEST_F(LogTest, RecordThatDoesNotFitLeavesNoBrokenLine) {
  const std::string big = std::string(1000, 'y');
  const std::size_t recordSize = std::string("NOTE\t").size() + big.size() + 1;
  // Room left for the record: none, one byte, part of it, all of it but the line end.
  for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{100}, recordSize - 1}) {
    SCOPED_TRACE("room " + std::to_string(room));
    const std::string path = PathOf("log" + std::to_string(room));
    const int code = ExitCodeInChild([&] {
      LogWriter w;
      if (w.EnableLogging(path, kHeader) != 0 || w.LogNote("fits") != 0) return 2;
      const std::string before = Slurp(path);
      if (!LimitFileSize(before.size() + room)) return 3;
      if (w.LogNote(big) != ERROR_DISK_FULL) return 4;
      if (Slurp(path) != before) return 5;
      if (!LimitFileSize(RLIM_INFINITY)) return 6;
      if (w.LogNote("small") != 0) return 7;
      if (Slurp(path) != before + "NOTE\tsmall\n") return 8;
      return 0;
    });
    ASSERT_EQ(code, 0);
    const LogContents log = Read(path);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0].text, "fits");
    EXPECT_EQ(log.messages[1].text, "small");
  }
}

// An action's facts travel in one write with its opening or its commit: a disk that has room for the record but
// not for its facts leaves neither, so the removal utility never finds an action without the facts it was given.
TEST_F(LogTest, AnActionAndItsFactsAreWrittenWholeOrNotAtAll) {
  const LogFacts before = {{"existed", "1"}, {"emptyBefore", "1797861574.784755433"}};
  const LogFacts after = {{"size", "124252"}, {"mtime", "1797861576.476755379"}};
  const std::string openRecord = "OPEN\tPrivateFile\t\"C:\\APP\\A.DLL\"\n";
  for (const bool atCommit : {false, true}) {
    SCOPED_TRACE(atCommit ? "commit" : "open");
    const std::string path = PathOf(atCommit ? "commit" : "open");
    const int code = ExitCodeInChild([&] {
      LogWriter w;
      if (w.EnableLogging(path, kHeader) != 0) return 2;
      if (atCommit && w.NewAction("PrivateFile", "\"C:\\APP\\A.DLL\"", before) != 0) return 3;
      const std::string start = Slurp(path);
      // Room for the first record of the block (the opening, or a fact) but not for the whole block.
      if (!LimitFileSize(start.size() + openRecord.size())) return 4;
      const LONG rc = atCommit ? w.CommitAction(after) : w.NewAction("PrivateFile", "\"C:\\APP\\A.DLL\"", before);
      if (rc != ERROR_DISK_FULL) return 5;
      if (Slurp(path) != start) return 6;
      if (!LimitFileSize(RLIM_INFINITY)) return 7;
      if (!atCommit && w.NewAction("PrivateFile", "\"C:\\APP\\A.DLL\"", before) != 0) return 8;
      if (!atCommit && w.CommitAction(after) != 0) return 9;
      return 0;
    });
    ASSERT_EQ(code, 0);
    const LogContents log = Read(path);
    ASSERT_EQ(log.actions.size(), 1u);
    const LogAction& a = log.actions[0];
    LogFacts expected = before;
    if (!atCommit) expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(a.facts, expected);
    // The failed commit closed the action in the writer only; the file shows it open, without the facts after it.
    EXPECT_EQ(a.state, atCommit ? LogActionState::Open : LogActionState::Committed);
  }
}

TEST(LogReader, ReportsTheFirstMalformedLineAndKeepsWhatCameBefore) {
  const std::string start = "MLLOG\t1\nHEADER\th\nOPEN\tCreateDir\t\"C:\\A\"\nCOMMIT\n";
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* description;
  };
  const Case cases[] = {
      {"not a log", "[Setup]\nTitle=x\n", 1, "not an installation log"},
      {"other format version", "MLLOG\t2\n", 1, "not an installation log"},
      {"bad escape", start + "NOTE\tab%4\n", 5, "bad escape"},
      {"escape cut by the end", start + "NOTE\t%\n", 5, "bad escape"},
      {"non-hex escape", start + "NOTE\t%G1\n", 5, "bad escape"},
      {"raw carriage return", start + "NOTE\tx\r\n", 5, "unescaped character"},
      {"raw high byte",
       start + "NOTE\tFran\xc3\xa7"
               "ais\n",
       5, "unescaped character"},
      {"unknown record", start + "DELETE\tC:\\\n", 5, "unknown record 'DELETE'"},
      {"type in lower case", start + "note\tx\n", 5, "unknown record 'note'"},
      {"too few fields", start + "OPEN\tCreateDir\n", 5, "OPEN record with 1 fields instead of 2"},
      {"too many fields", start + "COMMIT\tx\n", 5, "COMMIT record with 1 fields instead of 0"},
      {"commit with nothing open", start + "COMMIT\n", 5, "COMMIT record without an open action"},
      {"note with nothing open", start + "ANOTE\tx\n", 5, "ANOTE record without an open action"},
      {"action closed at the end of logging", start + "OPEN\tA\tB\nEND\nABORT\n", 7,
       "ABORT record without an open action"},
      {"header after records", start + "HEADER\tx\n", 5, "header line after the header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LogContents log = LogReader::Parse(c.text);
    ASSERT_TRUE(log.problem);
    EXPECT_EQ(log.problem->line, c.line);
    EXPECT_NE(log.problem->description.find(c.description), std::string::npos) << log.problem->description;
    if (c.line > 4) {
      EXPECT_EQ(log.header, std::vector<std::string>{"h"});
      ASSERT_GE(log.actions.size(), 1u);
      EXPECT_EQ(log.actions[0].state, LogActionState::Committed);
      EXPECT_TRUE(log.messages.empty());
    }
  }

  const LogContents empty = LogReader::Parse("");
  EXPECT_FALSE(empty.problem);
  EXPECT_TRUE(empty.actions.empty());
  EXPECT_THROW(LogReader::ReadFile("/nonexistent/dir/log"), std::system_error);
}

}  // namespace
}  // namespace platform::support
