// Load and save times of a hive the size of a fresh Wine prefix's system.reg (about 1.7 MB, 9,000 keys), and the
// peak memory of a load beside a plain read of the file, for that hive and for one of about 32 MB.
// Usage: bench_registry [rounds [prefix]]: with a prefix, its own hives are measured instead of a generated one.
// Prints the best and median time of each step in milliseconds.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "support/HighWater.h"

using namespace platform;
using namespace platform::registry;

namespace {

// Every X of the template becomes a random hex digit, while the braces and dashes stay. The
// generator comes in by reference, so each call moves on in the same sequence.
std::string Guid(std::mt19937& rng) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string g = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  for (auto& c : g) {
    if (c == 'X') c = kHex[rng() % 16];
  }
  return g;
}

// Words are added whole until the drawn length is reached, so the result can run past maxLen. With
// a target of 12, "Windows" (7 characters) is still too short and a space plus "Program Files"
// makes it 21. maxLen must not be below minLen, or the unsigned modulus goes wrong.
std::string Words(std::mt19937& rng, std::size_t minLen, std::size_t maxLen) {
  static const char* kWords[] = {"Microsoft", "Windows", "System32",   "Program Files", "shell",
                                 "open",      "command", "Wine",       "Common",        "Files",
                                 "ole32.dll", "%1",      "\"quoted\"", "C:\\windows"};
  std::string s;
  std::size_t len = minLen + rng() % (maxLen - minLen + 1);
  while (s.size() < len) {
    // One separator in three is a backslash. Like the quoted word in the table, it makes the text
    // hold characters that the .reg format has to escape.
    if (!s.empty()) s += rng() % 3 ? ' ' : '\\';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

// The size counts the terminating NUL, which c_str() guarantees, because registry string data
// includes its terminator.
void SetText(Registry& r, HKEY k, const char* name, DWORD type, const std::string& text) {
  r.RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

// A hive with the shape of Wine's: COM classes, file types, services, fonts, time zones.
void Generate(const std::filesystem::path& dir, int scale = 1) {
  // The fixed seed gives the same random sequence in each run, so figures from different runs
  // compare.
  std::mt19937 rng(42);
  Registry r = Registry::Create(dir, Arch::Win64);
  r.SetView(View::Native);
  HKEY k = 0;
  // At scale 1 the loops make 2600 * 2 + 1800 + 1200 + 800 + 100 = 9,100 create calls; parent keys
  // made on the way come on top.
  for (int i = 0; i < 2600 * scale; ++i) {  // CLSID\{...} with InprocServer32
    std::string clsid = "Software\\Classes\\CLSID\\" + Guid(rng);
    r.RegCreateKeyA(HKEY_LOCAL_MACHINE, clsid.c_str(), &k);
    SetText(r, k, "", REG_SZ, Words(rng, 10, 40));
    r.RegCloseKey(k);
    r.RegCreateKeyA(HKEY_LOCAL_MACHINE, (clsid + "\\InprocServer32").c_str(), &k);
    SetText(r, k, "", REG_SZ, "C:\\windows\\system32\\" + Words(rng, 5, 12) + ".dll");
    SetText(r, k, "ThreadingModel", REG_SZ, rng() % 2 ? "Both" : "Apartment");
    r.RegCloseKey(k);
  }
  for (int i = 0; i < 1800 * scale; ++i) {  // Interface\{...}
    r.RegCreateKeyA(HKEY_LOCAL_MACHINE, ("Software\\Classes\\Interface\\" + Guid(rng)).c_str(), &k);
    SetText(r, k, "", REG_SZ, Words(rng, 8, 30));
    r.RegCloseKey(k);
  }
  for (int i = 0; i < 1200 * scale; ++i) {  // services with numbers, binary and multi-strings
    r.RegCreateKeyA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Services\\svc" + std::to_string(i)).c_str(), &k);
    DWORD n = rng() % 5;
    r.RegSetValueExA(k, "Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    r.RegSetValueExA(k, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    SetText(r, k, "ImagePath", REG_EXPAND_SZ, "%SystemRoot%\\system32\\" + Words(rng, 10, 30));
    // A multi-string is a run of NUL-terminated strings closed by one more NUL. The size() + 1
    // below takes the std::string's own terminator as that last one: "open" and "Wine" give 10
    // characters here and 11 bytes of data.
    std::string multi = Words(rng, 4, 10) + '\0' + Words(rng, 4, 10) + '\0';
    r.RegSetValueExA(k, "DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                     static_cast<DWORD>(multi.size() + 1));
    // Between 20 and 139 bytes, so the binary values differ in length.
    std::vector<BYTE> bin(20 + rng() % 120);
    for (auto& b : bin) b = static_cast<BYTE>(rng());
    r.RegSetValueExA(k, "FailureActions", 0, REG_BINARY, bin.data(), static_cast<DWORD>(bin.size()));
    r.RegCloseKey(k);
  }
  for (int i = 0; i < 800 * scale; ++i) {  // file types
    std::string ext = "Software\\Classes\\.e" + std::to_string(i);
    r.RegCreateKeyA(HKEY_LOCAL_MACHINE, (ext + "\\shell\\open\\command").c_str(), &k);
    SetText(r, k, "", REG_SZ, "\"C:\\windows\\" + Words(rng, 5, 20) + ".exe\" \"%1\"");
    r.RegCloseKey(k);
  }
  for (int i = 0; i < 100 * scale; ++i) {  // time zones: big binary values, non-ASCII names
    // The name holds bytes above 0x7F, so key names outside ASCII are part of the load and save
    // work. A hex escape runs on through any hex digits that follow it, so take care when changing
    // the letters after one.
    r.RegCreateKeyA(
        HKEY_LOCAL_MACHINE,
        ("Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\Zone \xc3\xa9t\xc3\xa9 " + std::to_string(i))
            .c_str(),
        &k);
    SetText(r, k, "Display", REG_SZ, "(UTC+01:00) " + Words(rng, 20, 60));
    std::vector<BYTE> tzi(44);
    for (auto& b : tzi) b = static_cast<BYTE>(rng());
    r.RegSetValueExA(k, "TZI", 0, REG_BINARY, tzi.data(), static_cast<DWORD>(tzi.size()));
    r.RegCloseKey(k);
  }
  // The callers go on to read system.reg from this directory, so the hive must be on disk before
  // this returns.
  r.Save();
}

// Runs the step `rounds` times and keeps every sample. There must be at least one round, since
// front() needs an element. For an even count the median is the upper middle one: of 4 samples,
// index 2, the third. Destroying what the step creates counts towards its time.
template <typename F>
void Measure(const char* what, int rounds, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s best %7.2f ms   median %7.2f ms\n", what, ms.front(), ms[ms.size() / 2]);
}

// Peak resident memory, in MB, of a fresh run of this program in one of its single-step modes (below main), as
// the kernel's high-water mark of the new image tells it (ru_maxrss would count the forked copy of this process).
double PeakMegabytes(const char* mode, const std::filesystem::path& arg) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  // The child sends its standard output into the pipe and starts this program anew. If that fails
  // it leaves through _exit, so output still buffered from the parent is not printed a second
  // time.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl("/proc/self/exe", "bench_registry", mode, arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[64] = {};
  // The parent has closed its own write end by now; otherwise a child that ended without printing
  // would leave this read waiting forever. Reading one byte less than the buffer keeps the text
  // terminated.
  ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A figure counts only if the step also succeeded: the child prints its peak even when it then
  // exits with 1.
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::atof(buf) / 1024.0;
}

// A plain read of the file into memory: the floor for holding its text.
std::size_t ReadAll(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return 0;
  // Sized once up front, so no regrowth of the buffer adds to the peak.
  std::string text(std::filesystem::file_size(file), '\0');
  std::size_t n = std::fread(text.data(), 1, text.size(), f);
  std::fclose(f);
  return n;
}

// Times are taken in this process, but each peak comes from a child of its own, so one step cannot
// raise the mark of another. The "--nothing" run is the baseline: with 4 MB for it, 68 MB for the
// load and a 32 MB file, the ratio is (68 - 4) / 32 = 2.00.
void MeasureMemory(const char* what, const std::filesystem::path& dir, int rounds) {
  const auto file = dir / "system.reg";
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  std::printf("%s: system.reg %.1f MB\n", what, mb);
  Measure("  plain read of system.reg", rounds, [&] { ReadAll(file); });
  Measure("  load", rounds, [&] { Registry::Load(dir); });
  const double base = PeakMegabytes("--nothing", dir);
  // This mode takes the file itself, the other two the directory.
  const double read = PeakMegabytes("--read", file);
  const double load = PeakMegabytes("--load", dir);
  std::printf("  peak memory: process %.1f MB, plain read %.1f MB (+%.1f), load %.1f MB (+%.1f, %.2f x the file)\n",
              base, read, read - base, load, load - base, (load - base) / mb);
}

}  // namespace

int main(int argc, char** argv) {
  // PeakMegabytes starts the program with exactly these two arguments and reads the number printed
  // here, so nothing else may go to standard output. An unknown mode leaves ok false and exits
  // with 1.
  if (argc == 3 && argv[1][0] == '-') {  // one step, for the memory figures
    const std::string mode = argv[1];
    bool ok = mode == "--nothing";
    if (mode == "--read") ok = ReadAll(argv[2]) > 0;
    // The loaded registry is gone again before the figure is taken, which does no harm: a
    // high-water mark does not fall when memory is freed.
    if (mode == "--load") ok = !Registry::Load(argv[2]).HasUnsavedChanges();
    std::printf("%ld\n", bench::HighWaterKb());
    return ok ? 0 : 1;
  }
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: bench_registry [ROUNDS [PREFIX]]\n"
        "Load and save times of a hive the size of a fresh prefix's system.reg (or PREFIX's own hives), best and\n"
        "median of ROUNDS (default 15), and the peak memory of loading it and a hive of about 32 MB beside a\n"
        "plain read of each file.\n");
    return 0;
  }
  // atoi gives 0 for text that is no number; the lower bound of 1 keeps Measure's need for a
  // sample met.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string tmpl = (std::filesystem::temp_directory_path() / "mlreg-bench-XXXXXX").string();
  // mkdtemp writes the final name into the string, so the path is taken from it only afterwards.
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  if (argc > 2) {
    for (const char* f : {"system.reg", "user.reg", "userdef.reg"}) {
      // Works on copies, because the save step below writes into the directory it loaded from. A
      // missing hive makes copy_file throw.
      std::filesystem::copy_file(std::filesystem::path(argv[2]) / f, dir / f);
    }
  } else {
    Generate(dir);
  }
  std::printf("system.reg: %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(dir / "system.reg")));

  Measure("load", rounds, [&] { Registry::Load(dir); });
  Measure("load + save (one value changed)", rounds, [&] {
    Registry r = Registry::Load(dir);
    r.SetView(View::Native);
    HKEY k = 0;
    r.RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", &k);
    DWORD n = 1;
    r.RegSetValueExA(k, "C:\\windows\\system32\\melo.dll", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    r.Save();
  });
  // Loaded outside the timed step and kept across rounds, so the first round creates the keys and
  // later ones find them there. No Save follows.
  Registry r = Registry::Load(dir);
  Measure("1,000 create + set + close (in memory)", rounds, [&] {
    HKEY k = 0;
    for (int i = 0; i < 1000; ++i) {
      r.RegCreateKeyA(HKEY_LOCAL_MACHINE, ("Software\\Bench\\K" + std::to_string(i)).c_str(), &k);
      DWORD n = static_cast<DWORD>(i);
      r.RegSetValueExA(k, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
      r.RegCloseKey(k);
    }
  });
  MeasureMemory("this hive", dir, std::min(rounds, 5));
  std::filesystem::remove_all(dir);

  std::string bigTmpl = (std::filesystem::temp_directory_path() / "mlreg-bench-XXXXXX").string();
  if (!::mkdtemp(bigTmpl.data())) return 1;
  const std::filesystem::path big = bigTmpl;
  // Seventeen times the loop counts, 154,700 create calls. This part runs even when a prefix was
  // given.
  Generate(big, 17);
  MeasureMemory("generated large hive", big, std::min(rounds, 5));
  std::filesystem::remove_all(big);
  return 0;
}
