/*
 * Runs small scripts and system programs through Execute and checks the exit code, the captured
 * output and the timed-out flag that come back. Where a run needs more than the defaults, a
 * RunOptions is filled first, and assigning {} between two runs keeps the first one's settings out
 * of the second. Streams sent to files, and the marker that a killed process must not leave, go
 * into a TempDir.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using testsupport::Execute;
using testsupport::RunOptions;
using testsupport::Sink;
using namespace std::chrono_literals;

const std::string kSh = "/bin/sh";

TEST(Execute, ReportsTheExitStatusOrTheSignal) {
  // A death by signal is given as 128 plus the signal's number, as shells do it: SIGTERM is 15, so
  // the code is 143.
  struct Case {
    const char* script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
  for (const Case& c : cases) EXPECT_EQ(Execute({kSh, "-c", c.script}).exitCode, c.code) << c.script;
  // No program ran, so there is no status to give; -1 lies outside the range of real ones.
  EXPECT_EQ(Execute({"/nonexistent/program"}).exitCode, -1);
}

TEST(Execute, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  RunOptions o;
  o.out = Sink::Capture;
  const auto r = Execute({"/bin/echo", "a b", "$HOME", "*;true"}, o);
  EXPECT_EQ(r.output, "a b $HOME *;true\n");
}

TEST(Execute, EnvironmentEntriesAreSetReplacedAndRemoved) {
  ::setenv("ML_PROCESS_KEPT", "kept", 1);
  ::setenv("ML_PROCESS_GONE", "there", 1);
  RunOptions o;
  o.env = {{"ML_PROCESS_NEW", "new"}, {"ML_PROCESS_KEPT", "changed"}, {"ML_PROCESS_EMPTY", ""}};
  o.unset = {"ML_PROCESS_GONE"};
  o.out = Sink::Capture;
  // env lists in no set order, so the output is sorted. ML_PROCESS_EMPTY must still show, since an
  // empty value is not a removal.
  const auto r = Execute({kSh, "-c", "env | grep ^ML_PROCESS_ | sort"}, o);
  EXPECT_EQ(r.output, "ML_PROCESS_EMPTY=\nML_PROCESS_KEPT=changed\nML_PROCESS_NEW=new\n");
  ::unsetenv("ML_PROCESS_KEPT");
  ::unsetenv("ML_PROCESS_GONE");

  o = {};
  o.environment = std::vector<std::string>{"ONLY=this"};
  o.out = Sink::Capture;
  EXPECT_EQ(Execute({"/usr/bin/env"}, o).output, "ONLY=this\n");
}

TEST(Execute, StreamsGoToFilesNowhereOrTheCaller) {
  testsupport::TempDir dir{"process"};
  RunOptions o;
  o.workingDirectory = dir.Path();
  o.out = Sink::File;
  o.outFile = dir.Path() / "out";
  o.err = Sink::File;
  o.errFile = dir.Path() / "err";
  // Without this, cat would read the test's own input and could wait for ever; here it meets the
  // end at once.
  o.nullInput = true;
  EXPECT_EQ(Execute({kSh, "-c", "pwd; echo complaint >&2; cat"}, o).exitCode, 0);
  EXPECT_EQ(testsupport::ReadFile(dir.Path() / "out"), dir.Path().string() + "\n");
  EXPECT_EQ(testsupport::ReadFile(dir.Path() / "err"), "complaint\n");

  o = {};
  o.out = Sink::Capture;
  o.err = Sink::Null;
  EXPECT_EQ(Execute({kSh, "-c", "echo out; echo err >&2"}, o).output, "out\n");
}

TEST(Execute, ABoundKillsTheWholeGroupAlsoWhenItsOutputStaysOpen) {
  testsupport::TempDir dir{"process"};
  const auto marker = dir.Path() / "grandchild";
  for (const Sink out : {Sink::Capture, Sink::Null}) {
    RunOptions o;
    o.out = out;
    o.bound = 300ms;
    // The grandchild holds the output open and would write its marker after the bound.
    const auto r = Execute({kSh, "-c", "(sleep 2; touch " + marker.string() + ") & echo started; wait"}, o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    if (out == Sink::Capture) {
      EXPECT_EQ(r.output, "started\n");
    }
  }
  ::sleep(3);
  // The sleep outlasts the grandchild's 2 s, so a survivor would have made the marker by now.
  EXPECT_FALSE(std::filesystem::exists(marker));

  RunOptions o;
  o.bound = 30s;
  o.out = Sink::Capture;
  const auto r = Execute({kSh, "-c", "echo quick; exit 4"}, o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.output, "quick\n");
}

}  // namespace
