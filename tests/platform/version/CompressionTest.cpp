#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <set>

#include "platform/kernel/Process.h"
#include "platform/version/Compression.h"
#include "platform/version/VersionTestSupport.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace platform::version {
namespace {

namespace fs = std::filesystem;

// Runs a peer tool of the compression format in dir; it writes its output beside its input.
void RunPeer(const fs::path& program, const fs::path& input) {
  kernel::HostCommand command;
  command.program = program;
  command.args = {input.filename().string()};
  command.workDir = input.parent_path();
  ASSERT_EQ(kernel::HostProcess::Start(command).Wait(), 0) << program;
}

// Contents worth compressing: runs the compressor matches, bytes it cannot, an image, a short text (the peer
// compressor itself mangles files under 17 bytes, so none is shorter).
std::vector<std::pair<std::string, std::string>> Samples() {
  std::mt19937 random(7);
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "Symphony No. " + std::to_string(i % 9 + 1) + " in D minor\r\n";
  testsupport::PeImageDesign peImage;
  peImage.strings = {{"FileVersion", "1.0"}};
  return {{"TEXT.TXT", text},
          {"NOISE.BIN", noise},
          {"APP.DLL", version_test::ImageBytes(peImage)},
          {"TINY.TXT", "Adagio cantabile."}};
}

TEST(Compression, ExpandsWhatTheWindowsToolCompressed) {
  const fs::path compress = testsupport::FindOnPath("mscompress").value_or(fs::path());
  const fs::path expand = testsupport::FindOnPath("msexpand").value_or(fs::path());
  ML_REQUIRE_PEER(!compress.empty() && !expand.empty(), "mscompress/msexpand not installed (package mscompress)");
  testsupport::TempDir dir{"szdd"};
  for (const auto& [name, bytes] : Samples()) {
    testsupport::WriteFile(dir / name, bytes);
    RunPeer(compress, dir / name);
    const fs::path packed = dir / (name + "_");
    ASSERT_TRUE(fs::exists(packed)) << name;
    EXPECT_TRUE(IsCompressed(packed)) << name;
    EXPECT_FALSE(IsCompressed(dir / name)) << name;

    ASSERT_TRUE(ExpandCompressedFile(packed, dir / (name + ".ours"))) << name;
    EXPECT_TRUE(testsupport::ReadFile(dir / (name + ".ours")) == bytes) << name;

    // The peer expands the same file to the same bytes.
    fs::create_directory(dir / "peer");
    fs::copy_file(packed, dir / "peer" / (name + "_"));
    RunPeer(expand, dir / "peer" / (name + "_"));
    EXPECT_TRUE(testsupport::ReadFile(dir / "peer" / name) == testsupport::ReadFile(dir / (name + ".ours"))) << name;
  }
}

TEST(Compression, DamagedFilesFailAndLeaveNothingBehind) {
  const fs::path compress = testsupport::FindOnPath("mscompress").value_or(fs::path());
  ML_REQUIRE_PEER(!compress.empty(), "mscompress not installed (package mscompress)");
  testsupport::TempDir dir{"szdd"};
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Allegro ma non troppo " + std::to_string(i) + "\n";
  testsupport::WriteFile(dir / "music.txt", text);
  RunPeer(compress, dir / "music.txt");
  const std::string packed = testsupport::ReadFile(dir / "music.txt_");
  ASSERT_GT(packed.size(), 100u);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string longer = packed;
  longer[10] = '\x7F';  // the header promises more than the data gives
  longer[11] = '\x7F';
  std::string shorter = packed;
  shorter[10] = '\x01';  // the data gives more than the header promises
  shorter[11] = shorter[12] = shorter[13] = '\0';
  std::string otherMethod = packed;
  otherMethod[8] = 'B';
  const Case cases[] = {
      {"signature only", packed.substr(0, 8)},
      {"length promised below the data", shorter},
      {"a method other than A", otherMethod},
      {"header cut", packed.substr(0, 12)},
      {"data cut", packed.substr(0, packed.size() / 2)},
      {"length promised beyond the data", longer},
      {"not compressed", text},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(dir / "bad_", c.bytes);
    // An existing destination stays as it was.
    testsupport::WriteFile(dir / "out.txt", "previous");
    EXPECT_FALSE(ExpandCompressedFile(dir / "bad_", dir / "out.txt")) << c.what;
    EXPECT_EQ(testsupport::ReadFile(dir / "out.txt"), "previous") << c.what;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"bad_", "music.txt", "music.txt_", "out.txt"})) << c.what;
  }
  EXPECT_FALSE(ExpandCompressedFile(dir / "missing_", dir / "out.txt"));
  EXPECT_FALSE(IsCompressed(dir / "missing_"));
}

// Output is written a block at a time: an error met on any block, or only on the last one, is still reported with
// the descriptor's own errno.
TEST(Compression, AWriteErrorKeepsItsNumber) {
  const fs::path compress = testsupport::FindOnPath("mscompress").value_or(fs::path());
  ML_REQUIRE_PEER(!compress.empty(), "mscompress not installed (package mscompress)");
  testsupport::TempDir dir{"szdd"};
  std::mt19937 random(11);
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 16);
  testsupport::WriteFile(dir / "data.bin", bytes);
  RunPeer(compress, dir / "data.bin");

  struct Case {
    const char* what;
    const char* path;
    int flags;
    int error;
  };
  const Case cases[] = {
      {"a full disk", "/dev/full", O_WRONLY, ENOSPC},
      {"a descriptor open for reading", "/dev/zero", O_RDONLY, EBADF},
  };
  for (const Case& c : cases) {
    const int fd = ::open(c.path, c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.what;
    const ExpandResult r = ExpandToDescriptor(dir / "data.bin_", fd);
    ::close(fd);
    EXPECT_EQ(r.status, ExpandStatus::WriteFailed) << c.what;
    EXPECT_EQ(r.writeErrno, c.error) << c.what;
  }
}

}  // namespace
}  // namespace platform::version
