// bench_expand [--work DIR] [--rounds N] [--no-peer] [MEGABYTES]
//
// Writes a file of catalogue-like text and binary runs (58 MB by default), compresses it with Debian's mscompress,
// then times our expansion of it into an open file (as the version-installation service fills its copy) and msexpand's
// of the same file, in the same run; prints the best time of each and the output rate.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/base/UniqueFd.h"
#include "platform/kernel/Process.h"
#include "platform/version/Compression.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tries three fixed directories in this order and ignores PATH. When none holds an executable of
// that name it throws, which main turns into exit status 1.
fs::path FindTool(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  throw std::runtime_error(std::string(name) + " not found (Debian package mscompress)");
}

// Builds the whole sample in memory before writing it. The constant seed makes every run of the
// same size produce the same bytes, so times from separate runs can be compared.
void WriteSample(const fs::path& path, std::size_t bytes) {
  static const char* kWords[] = {"Symphony", "No.",        "in",   "D",        "minor",          "Allegro",
                                 "Adagio",   "cantabile",  "Op.",  "Berliner", "Philharmoniker", "Karajan",
                                 "Deutsche", "Grammophon", "1963", "\r\n"};
  std::mt19937 random(42);
  std::string data;
  data.reserve(bytes);
  while (data.size() < bytes) {
    // One draw in 32 adds 64 random bytes, the others a word and a blank, about 7 bytes on
    // average. That makes 64 random bytes to some 219 of text, so roughly 23% of the file resists
    // compression.
    if (random() % 32 == 0) {
      for (int i = 0; i < 64; ++i) data.push_back(static_cast<char>(random()));  // a run it cannot shorten
    } else {
      data += kWords[random() % (sizeof kWords / sizeof kWords[0])];
      data.push_back(' ');
    }
  }
  // The last addition can overshoot by up to 63 bytes. Cutting back gives the exact size that main
  // later compares both outputs with.
  data.resize(bytes);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs the tool in the input's own directory with the bare file name, so that its output appears
// beside the input, where main looks for it. Returns the exit status.
int Run(const fs::path& program, const fs::path& input) {
  platform::kernel::HostCommand command;
  command.program = program;
  command.args = {input.filename().string()};
  command.workDir = input.parent_path();
  return platform::kernel::HostProcess::Start(command).Wait();
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path();
  int rounds = 3;
  bool withPeer = true;
  std::size_t megabytes = 58;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      // Text that is not a number becomes 0 and is raised to 1, so the loop below runs at least
      // once and the best times are real measurements.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-peer") {
      withPeer = false;
    } else if (a == "--help" || a == "-h") {
      std::printf(
          "usage: bench_expand [--work DIR] [--rounds N] [--no-peer] [MEGABYTES]\n"
          "Times the expansion of one compressed file (default 58 MB expanded) beside msexpand.\n"
          "  --work    directory for the files (default $TMPDIR or /tmp)\n"
          "  --rounds  runs of each; the best time counts (default 3)\n"
          "  --no-peer time ours only (msexpand writes a byte at a time and takes minutes)\n");
      return 0;
    } else if (!a.empty() && a[0] != '-') {
      megabytes = static_cast<std::size_t>(std::atol(a.c_str()));
    } else {
      std::fprintf(stderr, "usage: bench_expand [--work DIR] [--rounds N] [MEGABYTES]\n");
      return 2;
    }
  }
  try {
    const fs::path compress = FindTool("mscompress");
    // Both tools are looked up before anything is written, with --no-peer too.
    const fs::path expand = FindTool("msexpand");
    const fs::path dir = work / ("ml-bench-expand-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Decimal megabytes, as in the rates printed below: 58 gives 58,000,000 bytes.
    const std::size_t bytes = megabytes * 1000 * 1000;
    std::printf("writing and compressing %zu MB...\n", megabytes);
    WriteSample(dir / "SAMPLE.BIN", bytes);
    if (Run(compress, dir / "SAMPLE.BIN") != 0) throw std::runtime_error("mscompress failed");
    const fs::path packed = dir / "SAMPLE.BIN_";
    std::printf("compressed: %.1f MB\n", static_cast<double>(fs::file_size(packed)) / 1e6);

    // Starts above any realistic time, so the first round replaces it.
    double ours = 1e9;
    double peer = 1e9;
    for (int r = 0; r < rounds; ++r) {
      ::sync();
      // The clock starts after the sync, so that writing back earlier data is not charged to this
      // run.
      auto start = Clock::now();
      {
        // Into an open descriptor, as the version-installation service fills its temporary copy.
        platform::UniqueFd out(::open((dir / "OURS.BIN").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (out.get() < 0) throw std::runtime_error("cannot create the output file");
        if (!platform::version::ExpandToDescriptor(packed, out.get()).ok()) throw std::runtime_error("expand");
      }
      // Taken after the block ends, so creating the file and destroying its descriptor's owner
      // count too. The size check that follows does not.
      ours = std::min(ours, Seconds(start));
      if (fs::file_size(dir / "OURS.BIN") != bytes) throw std::runtime_error("our output has the wrong size");

      if (!withPeer) continue;
      // A new directory each round leaves no earlier output in msexpand's way and keeps its
      // SAMPLE.BIN apart from the original sample.
      fs::remove_all(dir / "peer");
      fs::create_directories(dir / "peer");
      fs::copy_file(packed, dir / "peer" / "SAMPLE.BIN_", fs::copy_options::overwrite_existing);
      ::sync();
      start = Clock::now();
      // This time includes starting the process and waiting for it, while our expansion runs
      // inside this one.
      if (Run(expand, dir / "peer" / "SAMPLE.BIN_") != 0) throw std::runtime_error("msexpand failed");
      peer = std::min(peer, Seconds(start));
      if (fs::file_size(dir / "peer" / "SAMPLE.BIN") != bytes) throw std::runtime_error("msexpand's output size");
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("ours:     %8.3f s  %8.1f MB/s\n", ours, mb / ours);
    if (withPeer) {
      std::printf("msexpand: %8.3f s  %8.1f MB/s\n", peer, mb / peer);
      // Below 1 means ours was faster: 0.5 s against 2 s prints 0.250.
      std::printf("ratio (ours / msexpand): %.3f\n", ours / peer);
    }
    // Removes only this run's directory, not the one given with --work. An exception skips this
    // line, so a failed run's files remain.
    fs::remove_all(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_expand: %s\n", e.what());
    return 1;
  }
  return 0;
}
