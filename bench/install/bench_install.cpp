// Times the real installer copying a large distribution from a fixed disk into a fresh prefix, beside `cp -r` of
// the same tree in the same run, for two sizes (by default 1,000 files of 100 MB in all and 10,000 files of 1 GB),
// and reports the ratio to cp, how the time scales with ten times the files, and the installer's peak memory.
//
// usage: bench_install [--installer PATH]... [--wrap CMD] [--work DIR] [--rounds N] [--keep] [--cold] [FILES
// MEGABYTES]...
//   FILES MEGABYTES  one tree size; give two pairs, small first, for the scaling figure (default 1000 100 10000 1000)
//   --installer      melodora-install to run (default: the one built with this benchmark)
//   --work           directory for the trees and prefixes (default $TMPDIR or /tmp); needs about twice the largest
//                    tree free, three times with --keep
//   --rounds         runs of each program per size; the best time counts (default 1)
//   --keep           leave the trees and prefixes in place
//   --cold           empty the page cache before each timed run, so both read the media from the disk (root only)
//
// Both programs are started without a shell and read the same tree, which was just written and so sits in the
// page cache for both (unless --cold); each writes to a directory of its own on the same file system. The installer
// runs headless, answered by a response file, exactly as an unattended installation.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "support/RunTimed.h"


namespace {

namespace fs = std::filesystem;
using bench::RunTimed;
using bench::Timed;
using Clock = std::chrono::steady_clock;

struct TreeSize {
  int files = 0;
  std::uint64_t bytes = 0;
};

// A fixed pseudo-random sequence, so that every run builds the same tree.
struct Lcg {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

std::string FileName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "F%05d.DAT", n);
  return name;
}

// File sizes spread from a quarter to seven quarters of the mean, adding up to the total exactly.
std::vector<std::uint64_t> FileSizes(const TreeSize& size) {
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(size.files));
  const std::uint64_t mean = size.bytes / static_cast<std::uint64_t>(size.files);
  Lcg random{42};
  std::uint64_t sum = 0;
  for (std::uint64_t& s : sizes) {
    s = mean / 4 + static_cast<std::uint64_t>(random.Next()) % (mean * 3 / 2 + 1);
    sum += s;
  }
  // Even out the difference over the files, keeping each at least one byte.
  std::int64_t rest = static_cast<std::int64_t>(size.bytes) - static_cast<std::int64_t>(sum);
  for (std::size_t i = 0; rest != 0; i = (i + 1) % sizes.size()) {
    const std::int64_t share = rest / static_cast<std::int64_t>(sizes.size()) + (rest > 0 ? 1 : -1);
    const std::int64_t step = std::max<std::int64_t>(share, 1 - static_cast<std::int64_t>(sizes[i]));
    const std::int64_t take = rest > 0 ? std::min(step, rest) : std::max(step, rest);
    sizes[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(sizes[i]) + take);
    rest -= take;
  }
  return sizes;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The media tree: the data files, the application's executable, and the SETUP.LST that names them.
void MakeMedia(const fs::path& media, const TreeSize& size) {
  fs::create_directories(media);
  std::vector<char> block(1 << 20);
  Lcg random{7};
  for (char& c : block) c = static_cast<char>(random.Next());

  std::string list =
      "[Setup]\r\nTitle=Melodora32 Bench\r\nAppExe=BENCH.EXE\r\nDefaultDir=$(ProgramFiles)\\Melodora32 Bench\r\n"
      "\r\n[Files]\r\n\r\n[AppFiles]\r\n";
  WriteText(media / "BENCH.EXE", "#!/bin/sh\n# the benchmark's application\n");
  list += "File1=1,,BENCH.EXE,BENCH.EXE,$(AppPath),,,1/1/2000," + std::to_string(fs::file_size(media / "BENCH.EXE")) +
          "\r\n";
  const std::vector<std::uint64_t> sizes = FileSizes(size);
  for (int n = 1; n <= size.files; ++n) {
    const std::string name = FileName(n);
    const std::uint64_t bytes = sizes[static_cast<std::size_t>(n - 1)];
    const int fd = ::open((media / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + (media / name).string());
    std::uint64_t left = bytes;
    std::size_t offset = static_cast<std::size_t>(n) * 4099 % block.size();
    while (left > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() - offset));
      if (::write(fd, block.data() + offset, chunk) != static_cast<ssize_t>(chunk)) {
        ::close(fd);
        throw std::runtime_error("cannot write " + (media / name).string());
      }
      left -= chunk;
      offset = 0;
    }
    ::close(fd);
    list += "File" + std::to_string(n + 1) + "=1,,";
    list += name + "," + name + ",$(AppPath),,,1/1/2000," + std::to_string(bytes) + "\r\n";
  }
  WriteText(media / "SETUP.LST", list);
}

const char* const kResponses =
    "[Form frmWelcome]\nPress = cmdOK\n\n"
    "[Form frmBegin]\nPress = picInstall\n\n"
    "[Rule MsgBox]\nTextLike = *convert an existing*\nAnswer = No\n\n"
    "[Rule MsgBox]\nTextLike = *\nAnswer = OK\n";

// A fresh prefix as the first stage leaves it, the media mapped as fixed drive E:.
void MakePrefix(const fs::path& prefix, const fs::path& media) {
  platform::kernel::PrefixOptions options;
  options.userName = "bench";
  platform::kernel::CreatePrefix(prefix, options);
  platform::kernel::Machine machine = platform::kernel::Machine::Open(prefix);
  machine.MapDrive('E', media, platform::kernel::DRIVE_FIXED);
  machine.SaveRegistry();
  auto host = [&](const char* windowsPath) { return machine.HostPath(windowsPath, platform::kernel::Existence::Any); };
  fs::copy_file(media / "SETUP.LST", host(R"(C:\windows\SETUP.LST)"));
  WriteText(host(R"(C:\users\bench\Temp\MLSETUP.LOG)"), "");
  const fs::path removal = host(R"(C:\windows\QLREMOVE.EXE)");
  WriteText(removal, "#!/bin/sh\necho \"bench: the installer started its removal utility\" >&2\n");
  fs::permissions(removal, fs::perms::owner_all);
}

// Files and bytes below a directory, for the check that both copies are complete.
TreeSize Measure(const fs::path& dir) {
  TreeSize s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name.size() == 10 && name[0] == 'F' && name.substr(6) == ".DAT") {
      ++s.files;
      s.bytes += e.file_size();
    }
  }
  return s;
}

struct Result {
  TreeSize size;
  std::vector<Timed> install;  // one per installer, in the order given
  Timed copy;
};

// Words of a --wrap command, split at blanks (no quoting: it names a profiler and its options).
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void KeepBest(Timed& best, const Timed& t) {
  if (t.seconds < best.seconds) {
    best.seconds = t.seconds;
    best.userSeconds = t.userSeconds;
    best.systemSeconds = t.systemSeconds;
  }
  best.maxRssKb = std::max(best.maxRssKb, t.maxRssKb);
}

// Writes back everything dirty, and with cold empties the page cache too, so that a timed run neither pays for
// what was written before it nor (cold) finds the media in memory. Without cold the media is read through once,
// so that both programs find all of it in memory: on a machine short of memory its pages, written long before,
// may have been dropped, and the first program to read them would pay for bringing them in for the second.
void Settle(bool cold, const fs::path& media) {
  ::sync();
  if (!cold) {
    std::vector<char> buffer(1 << 20);
    for (const auto& e : fs::directory_iterator(media)) {
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
      ::close(fd);
    }
    return;
  }
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  const bool dropped = fd >= 0 && ::write(fd, "3\n", 2) == 2;
  if (fd >= 0) ::close(fd);
  if (!dropped) throw std::runtime_error("--cold cannot empty the page cache (it needs root)");
}

// Each round runs every installer once on a fresh prefix, in turn, and then cp -r, so that installers compared
// in one run see the same load on the machine.
Result Bench(const fs::path& work, const TreeSize& size, const std::vector<fs::path>& installers,
             const std::vector<std::string>& wrap, int rounds, bool keep, bool cold) {
  const std::string tag = std::to_string(size.files) + "-files";
  const fs::path media = work / ("media-" + tag);
  std::printf("  %d files, %.0f MB: writing the media...\n", size.files, static_cast<double>(size.bytes) / 1e6);
  std::fflush(stdout);
  fs::remove_all(media);
  MakeMedia(media, size);

  Result r{size, std::vector<Timed>(installers.size()), {}};
  for (Timed& t : r.install) t.seconds = 1e300;
  r.copy.seconds = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const bool last = round + 1 == rounds;
    for (std::size_t i = 0; i < installers.size(); ++i) {
      const fs::path prefix = work / ("prefix-" + tag + (installers.size() > 1 ? "-" + std::to_string(i + 1) : ""));
      fs::remove_all(prefix);
      MakePrefix(prefix, media);
      const fs::path responses = work / "bench.responses";
      WriteText(responses, kResponses);
      Settle(cold, media);
      std::vector<std::string> argv = wrap;
      for (const std::string& a :
           {installers[i].string(), std::string(R"(E:\)"), std::string(R"(C:\users\bench\Temp\MLSETUP.LOG)"),
            std::string(R"(C:\windows\QLREMOVE.EXE)")}) {
        argv.push_back(a);
      }
      Timed t = RunTimed(argv, {"WINEPREFIX=" + prefix.string(), "ML_RESPONSE_FILE=" + responses.string(),
                                "TMP=", "TEMP=", "ML_TOOLKIT=headless"});
      if (t.status != 6) throw std::runtime_error("the installer ended with code " + std::to_string(t.status));
      const TreeSize installed = Measure(prefix / "drive_c" / "Program Files" / "Melodora32 Bench");
      if (installed.files != size.files || installed.bytes != size.bytes) {
        throw std::runtime_error("the installer left an incomplete tree");
      }
      KeepBest(r.install[i], t);
      if (!keep || !last) fs::remove_all(prefix);
    }

    const fs::path copy = work / ("cp-" + tag);
    fs::remove_all(copy);
    Settle(cold, media);
    Timed c = RunTimed({"cp", "-r", media.string(), copy.string()}, {});
    if (c.status != 0) throw std::runtime_error("cp -r failed");
    const TreeSize copied = Measure(copy);
    if (copied.files != size.files || copied.bytes != size.bytes)
      throw std::runtime_error("cp left an incomplete tree");
    KeepBest(r.copy, c);
    if (!keep || !last) fs::remove_all(copy);
  }
  if (!keep) fs::remove_all(media);
  return r;
}

fs::path DefaultInstaller() {
#ifdef ML_INSTALL_EXE
  return ML_INSTALL_EXE;
#else
  return "melodora-install";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> installers;
  std::vector<std::string> wrap;
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  int rounds = 1;
  bool keep = false;
  bool cold = false;
  std::vector<TreeSize> sizes;
  std::vector<std::string> numbers;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--installer" && i + 1 < argc) {
      installers.emplace_back(argv[++i]);
    } else if (a == "--wrap" && i + 1 < argc) {
      wrap = SplitWords(argv[++i]);
    } else if (a == "--work" && i + 1 < argc) {
      base = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--cold") {
      cold = true;
    } else if (a == "--help" || a == "-h") {
      std::printf(
          "usage: bench_install [--installer PATH]... [--wrap CMD] [--work DIR] [--rounds N] [--keep] [--cold] "
          "[FILES MEGABYTES]...\n"
          "Times melodora-install on a fixed-disk media tree beside cp -r of the same tree.\n"
          "  FILES MEGABYTES  one tree size; two pairs, small first, give the scaling figure\n"
          "                   (default 1000 100 10000 1000)\n"
          "  --installer      melodora-install to run (default: the one built with this benchmark); given\n"
          "                   more than once, each round runs them in turn, for a comparison in one run\n"
          "  --wrap CMD       start the installer under CMD (words split at blanks), e.g. a profiler\n"
          "  --work           directory for the trees and prefixes (default $TMPDIR or /tmp)\n"
          "  --rounds         runs of each program per size; the best time counts (default 1)\n"
          "  --keep           leave the trees and prefixes in place\n"
          "  --cold           empty the page cache before each timed run (needs root)\n");
      return 0;
    } else if (!a.empty() && a[0] != '-') {
      numbers.push_back(a);
    } else {
      std::fprintf(
          stderr,
          "usage: bench_install [--installer PATH]... [--wrap CMD] [--work DIR] [--rounds N] [--keep] [--cold] "
          "[FILES MEGABYTES]...\n");
      return 2;
    }
  }
  if (numbers.size() % 2 != 0) {
    std::fprintf(stderr, "bench_install: give the sizes as pairs of FILES MEGABYTES\n");
    return 2;
  }
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    TreeSize s{std::atoi(numbers[i].c_str()), static_cast<std::uint64_t>(std::atof(numbers[i + 1].c_str()) * 1e6)};
    if (s.files < 1 || s.bytes < static_cast<std::uint64_t>(s.files)) {
      std::fprintf(stderr, "bench_install: a tree needs at least one file and a byte per file\n");
      return 2;
    }
    sizes.push_back(s);
  }
  if (sizes.empty()) sizes = {{1000, 100'000'000}, {10000, 1'000'000'000}};
  if (installers.empty()) installers.push_back(DefaultInstaller());

  try {
    std::string pattern = (base / "ml-bench-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a directory in " + base.string());
    const fs::path work = pattern;
    for (std::size_t i = 0; i < installers.size(); ++i)
      std::printf("installer %zu: %s\n", i + 1, installers[i].c_str());
    std::printf("work: %s\n", work.c_str());
    std::vector<Result> results;
    for (const TreeSize& s : sizes) results.push_back(Bench(work, s, installers, wrap, rounds, keep, cold));
    if (!keep) fs::remove_all(work);

    std::printf("\n%4s %8s %8s %12s %10s %8s %14s %10s %18s %18s\n", "run", "files", "MB", "installer s", "cp -r s",
                "ratio", "installer MB", "cp MB", "installer user/sys", "cp user/sys");
    for (const Result& r : results) {
      for (std::size_t i = 0; i < r.install.size(); ++i) {
        const Timed& t = r.install[i];
        std::printf("%4zu %8d %8.0f %12.2f %10.2f %8.2f %14.1f %10.1f %8.2f/%-9.2f %8.2f/%-9.2f\n", i + 1, r.size.files,
                    static_cast<double>(r.size.bytes) / 1e6, t.seconds, r.copy.seconds, t.seconds / r.copy.seconds,
                    static_cast<double>(t.maxRssKb) / 1024.0, static_cast<double>(r.copy.maxRssKb) / 1024.0,
                    t.userSeconds, t.systemSeconds, r.copy.userSeconds, r.copy.systemSeconds);
      }
    }
    if (results.size() >= 2) {
      const Result& a = results[0];
      const Result& b = results[1];
      for (std::size_t i = 0; i < a.install.size(); ++i) {
        std::printf(
            "\nscaling %d -> %d files, installer %zu: installer x%.2f, cp -r x%.2f; installer peak memory %+.1f MB",
            a.size.files, b.size.files, i + 1, b.install[i].seconds / a.install[i].seconds,
            b.copy.seconds / a.copy.seconds,
            static_cast<double>(b.install[i].maxRssKb - a.install[i].maxRssKb) / 1024.0);
      }
      std::printf("\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_install: %s\n", e.what());
    return 1;
  }
  return 0;
}
