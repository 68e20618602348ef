/*
 * Tests how host programs are described, recognised and run: splitting a Windows command line,
 * classifying an image by its bytes, and starting, awaiting and detaching child processes. The
 * fixture gives each test a temporary directory in which it writes small shell scripts or
 * hand-made image headers. Start failures are caught as RuntimeError and compared by number. Tests
 * that need a child alive at a known moment hold it on a FIFO instead of sleeping, so their
 * outcome does not hang on timing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/RuntimeError.h"
#include "platform/kernel/Process.h"
#include "support/TempDir.h"

namespace platform::kernel {
namespace {

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* line;
    Args expected;
  };
  // The first word follows simpler rules than the rest. In C:\dir\a\"b c the backslash does not
  // escape the quote, which therefore opens a group and keeps "b c" in the program name. In a
  // later argument the same \" would be a literal quote.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog  a  b ", {"prog", "a", "b"}},
      {"prog a\tb", {"prog", "a", "b"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"\" x", {"prog", "", "x"}},
      {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},            // 2n+1 backslashes: n and a literal quote
      {R"(prog a\\"b c" d)", {"prog", R"(a\b c)", "d"}},  // 2n: n, and the quote groups
      {R"(prog a\"b)", {"prog", "a\"b"}},
      {R"(prog a\\b d\e)", {"prog", R"(a\\b)", R"(d\e)"}},  // not before a quote: literal
      {R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
      {R"(prog "a""b")", {"prog", "a\"b"}},  // "" inside quotes: a literal quote
      {R"(prog "a""b c")", {"prog", "a\"b c"}},
      {R"(prog "unterminated arg)", {"prog", "unterminated arg"}},
      {R"(prog \\server\share)", {"prog", R"(\\server\share)"}},
      // The program name: quotes group, backslashes are plain.
      {R"("C:\Program Files\App\setup.exe" /q)", {R"(C:\Program Files\App\setup.exe)", "/q"}},
      {R"(C:\dir\a\"b c)", {R"(C:\dir\a\b c)"}},
      {R"(C:\DIR\\ x)", {R"(C:\DIR\\)", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.expected) << c.line;
}

class ProcessTest : public ::testing::Test {
 protected:
  std::filesystem::path WriteFile(const std::string& name, const std::string& bytes, bool executable) {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are on file and no
    // write descriptor is left open; Linux refuses to execute a file that is open for writing.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(path, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
    return path;
  }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Gives the error number of a failed start, or 0 when the program started. A program that did
  // start is waited for, so nothing keeps running into the next case.
  static int ErrorOfStart(const HostCommand& command) {
    try {
      HostProcess::Start(command).Wait();
    } catch (const RuntimeError& e) {
      return e.Number();
    }
    return 0;
  }

  testsupport::TempDir tmp_{"process"};
  std::filesystem::path dir_ = tmp_.Path();
};

// Builds a minimal DOS header whose field at 0x3C holds the offset of the signature, and puts the
// signature there.
std::string PeHeader(std::uint32_t lfanew, const std::string& signature) {
  std::string bytes(0x80, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // Stored low byte first, whatever the host's byte order: 0x200 becomes 00 02 00 00.
  for (int k = 0; k < 4; ++k) bytes[0x3C + static_cast<std::size_t>(k)] = static_cast<char>((lfanew >> (8 * k)) & 0xFF);
  // Grows the image when the signature lies beyond the first 0x80 bytes: offset 0x200 with four
  // bytes makes 0x204.
  if (lfanew + signature.size() > bytes.size()) bytes.resize(lfanew + signature.size(), '\0');
  bytes.replace(lfanew, signature.size(), signature);
  return bytes;
}

TEST_F(ProcessTest, ClassifiesImagesByTheirFirstBytes) {
  using namespace std::string_literals;
  std::filesystem::copy_file("/bin/true", dir_ / "elf");
  const std::string pe = PeHeader(0x40, "PE\0\0"s);
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: a file made above, or none at all
    ImageKind expected;
  };
  // "wild.exe" points far past the end of the file and "inside.exe" back into the DOS header, so
  // an offset must be checked before it is followed. The second replacement needs the s suffix
  // because its text contains NULs, which a plain literal would end at.
  const Case cases[] = {
      {"elf", std::nullopt, ImageKind::Elf},
      {"script", "#!/bin/sh\nexit 0\n", ImageKind::Script},
      {"pe.exe", pe, ImageKind::PortableExecutable},
      {"far.exe", PeHeader(0x200, "PE\0\0"s), ImageKind::PortableExecutable},
      {"dos.exe", PeHeader(0x40, "NE\0\0"s), ImageKind::Other},  // a DOS or 16-bit image
      {"truncated.exe", pe.substr(0, 0x30), ImageKind::Other},   // ends inside the DOS header
      {"cut.exe", pe.substr(0, 0x42), ImageKind::Other},         // ends inside the signature
      {"wild.exe", PeHeader(0x40, "PE\0\0"s).replace(0x3C, 4, "\xff\xff\xff\x7f"), ImageKind::Other},
      {"inside.exe", PeHeader(0x40, "PE\0\0"s).replace(0x3C, 4, "\x04\0\0\0"s), ImageKind::Other},
      {"short", "M", ImageKind::Other},
      {"empty", "", ImageKind::Other},
      {"text", "hello\n", ImageKind::Other},
      {"missing", std::nullopt, ImageKind::Other},
  };
  for (const Case& c : cases) {
    // Written without the execute bit: the kind depends on the content, not on the permissions.
    if (c.bytes) WriteFile(c.name, *c.bytes, false);
    EXPECT_EQ(ClassifyImage(dir_ / c.name), c.expected) << c.name;
  }
  EXPECT_EQ(ClassifyImage(dir_), ImageKind::Other);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ClassifyImage(dir_ / "fifo"), ImageKind::Other);  // and does not block
}

TEST_F(ProcessTest, StartsAndWaitsForExitCodes) {
  struct Case {
    const char* body;
    int expected;
  };
  // A child killed by a signal is reported the way a shell does it, as 128 plus the signal number,
  // so signal 9 gives 137.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"read line; exit $?", 1},  // standard input is /dev/null: read meets its end
      {"kill -9 $$", 128 + 9},
  };
  for (const Case& c : cases) {
    const auto script = WriteFile("s.sh", std::string("#!/bin/sh\n") + c.body + "\n", true);
    HostProcess p = HostProcess::Start({script, {}, std::nullopt, {}});
    EXPECT_GT(p.Pid(), 0);
    EXPECT_EQ(p.Wait(), c.expected) << c.body;
    // The system hands out an exit status only once, so the second Wait has to return a remembered
    // one.
    EXPECT_EQ(p.Wait(), c.expected) << c.body;
    EXPECT_FALSE(p.Running());
  }
  HostProcess elf = HostProcess::Start({"/bin/false", {}, std::nullopt, {}});
  EXPECT_EQ(elf.Wait(), 1);
}

TEST_F(ProcessTest, ArgumentsEnvironmentAndDirectoryReachTheProgramUnchanged) {
  const auto script =
      WriteFile("args.sh", "#!/bin/sh\npwd > \"$OUT\"\nprintf '[%s]\\n' \"$0\" \"$@\" >> \"$OUT\"\n", true);
  const auto work = dir_ / "work dir";
  std::filesystem::create_directory(work);
  const auto out = dir_ / "out.txt";
  // Each argument would change if a shell parsed it: substitution, word splitting, globbing, or
  // the empty one vanishing. printf repeats its format for each argument, so every one must come
  // back on a line of its own in brackets, the empty one as "[]".
  const std::vector<std::string> args = {"$(touch pwned); rm -rf x", "a b", "`id`", "", "*", "\"q\" 'q' \\ |&;<>"};
  // A relative program path names the file from our directory, not the child's.
  const auto relative = std::filesystem::relative(script);
  HostProcess p = HostProcess::Start({relative, args, work, {{"OUT", out.string()}, {"PATH", "/usr/bin:/bin"}}});
  ASSERT_EQ(p.Wait(), 0);
  // The script reports its directory with links resolved, hence canonical; its own name is
  // expected as the absolute form of the relative path, not normalised.
  std::string expected =
      std::filesystem::canonical(work).string() + "\n[" + std::filesystem::absolute(relative).string() + "]\n";
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(Read(out), expected);
  // Had the first argument been run as a command, the file would be in the child's directory or in
  // ours, so both are checked.
  EXPECT_FALSE(std::filesystem::exists(work / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ProcessTest, ProgramsThatCannotStartAreRuntimeErrors) {
  const auto plain = WriteFile("plain.sh", "#!/bin/sh\nexit 0\n", false);
  const auto garbage = WriteFile("garbage", "not an image\n", true);
  const auto ok = WriteFile("ok.sh", "#!/bin/sh\nexit 0\n", true);
  struct Case {
    HostCommand command;
    int expected;
  };
  // Only a missing program, or a missing directory on the way to it, counts as file not found. A
  // path that exists but cannot be run gives the other error, and so does a missing working
  // directory.
  const Case cases[] = {
      {{dir_ / "missing", {}, std::nullopt, {}}, errFileNotFound},
      {{dir_ / "nodir" / "prog", {}, std::nullopt, {}}, errFileNotFound},
      {{"", {}, std::nullopt, {}}, errFileNotFound},
      {{plain, {}, std::nullopt, {}}, errInvalidProcedureCall},    // not executable
      {{dir_, {}, std::nullopt, {}}, errInvalidProcedureCall},     // a directory
      {{garbage, {}, std::nullopt, {}}, errInvalidProcedureCall},  // executable, but no image a shell would guess at
      {{ok, {}, dir_ / "no such dir", {}}, errInvalidProcedureCall},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOfStart(c.command), c.expected) << c.command.program;
}

// A child held until the test lets it go: it ends when its FIFO is opened for writing and closed.
class HeldChild {
 public:
  HeldChild(const std::filesystem::path& dir, const std::filesystem::path& script) : fifo_(dir / "gate") {
    // The FIFO must exist before the child starts, or the script's redirection would fail instead
    // of blocking.
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    process_.emplace(HostProcess::Start({script, {fifo_.string()}, std::nullopt, {}}));
  }
  void Release() {
    // Opening for writing blocks until the child has the read end open, so the two meet here
    // however slowly the child starts. Closing then ends the script's read and lets it exit.
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    ::close(fd);
  }
  HostProcess& Process() { return *process_; }

 private:
  std::filesystem::path fifo_;
  std::optional<HostProcess> process_;
};

TEST_F(ProcessTest, RunningDetachAndWaitForPid) {
  const auto script = WriteFile("held.sh", "#!/bin/sh\nread line < \"$1\"\nexit 7\n", true);
  {
    HeldChild child(dir_, script);
    EXPECT_TRUE(child.Process().Running());
    child.Release();
    EXPECT_EQ(child.Process().Wait(), 7);
    EXPECT_FALSE(child.Process().Running());
    // Every held child uses the same FIFO name, and mkfifo fails on an existing one, so each block
    // clears it for the next.
    std::filesystem::remove(dir_ / "gate");
  }
  {
    // WaitForPid returns only once the process has ended.
    HeldChild child(dir_, script);
    const pid_t pid = child.Process().Pid();
    std::atomic<bool> released{false};
    std::atomic<bool> returnedEarly{false};
    std::thread waiter([&] {
      HostProcess::WaitForPid(pid);
      returnedEarly = !released;
    });
    // Set before the child is let go: in the other order the waiter could return rightly, still
    // see false, and report an early return.
    released = true;
    child.Release();
    waiter.join();
    EXPECT_FALSE(returnedEarly);
    // WaitForPid only watches for the end and leaves the status in place, so the owner can still
    // collect the 7.
    EXPECT_EQ(child.Process().Wait(), 7);
    std::filesystem::remove(dir_ / "gate");
  }
  {
    // A detached child is reaped by someone: it does not stay a zombie.
    HeldChild child(dir_, script);
    const pid_t pid = child.Process().Pid();
    child.Process().Detach();
    // After Detach the object keeps the pid but gives up the child: it reports not running and a
    // status of -1 although the child is still blocked on its FIFO.
    EXPECT_EQ(child.Process().Pid(), pid);
    EXPECT_FALSE(child.Process().Running());
    EXPECT_EQ(child.Process().Wait(), -1);
    child.Release();
    HostProcess::WaitForPid(pid);
    while (::kill(pid, 0) == 0) std::this_thread::yield();  // the reaper's waitpid follows the exit
    std::filesystem::remove(dir_ / "gate");
  }
  {
    // Neither waited for nor detached: destroying the object still reaps the child.
    pid_t pid = -1;
    {
      HeldChild child(dir_, script);
      pid = child.Process().Pid();
      child.Release();
      // Makes sure that the child has ended but is still uncollected when the object goes out of
      // scope.
      HostProcess::WaitForPid(pid);
    }
    // Signal 0 only probes for the pid and would still succeed on a zombie, so a failure here
    // means that the child was reaped.
    EXPECT_NE(::kill(pid, 0), 0);
  }
  HostProcess::WaitForPid(0);  // a process group, never waited for
  HostProcess::WaitForPid(-1);
}

}  // namespace
}  // namespace platform::kernel
