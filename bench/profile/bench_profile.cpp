// Times GetPrivateProfileStringA over a SETUP.LST-like file: the first load, and walks File1..FileN of a section
// of 10,000 and one of 100,000 keys with a 255-byte buffer, up to the first missing key. The walk must grow
// linearly with N: the time per key stays flat.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/Profile.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void WriteSection(std::ofstream& out, const char* name, int count) {
  out << '[' << name << "]\r\n";
  for (int n = 1; n <= count; ++n) {
    out << "File" << n << "=1,,MELO" << n << ".DL_,MELO" << n << ".DLL,$(AppPath)\\Sub Dir " << n % 37
        << ",$(DLLSelfRegister),$(Shared),12/31/97," << 1000 + n * 7 << ",4.71." << n % 100 << ".0\r\n";
  }
}

// Reads File1, File2, ... until a key is missing; the number of keys read.
int Walk(platform::kernel::ProfileCache& cache, const std::filesystem::path& file, const char* section) {
  char buffer[255];
  int n = 1;
  for (;; ++n) {
    const std::string key = "File" + std::to_string(n);
    if (cache.GetPrivateProfileStringA(file, section, key.c_str(), "", buffer, sizeof buffer) == 0) break;
  }
  return n - 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h";
    std::fprintf(help ? stdout : stderr,
                 "usage: bench_profile\n"
                 "Times the first load of a SETUP.LST of 110,000 lines and walks of a 10,000-key and a 100,000-key\n"
                 "section, key by key; the time per key must stay flat.\n");
    return help ? 0 : 2;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "ml-bench-profile-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  const std::filesystem::path file = dir / "SETUP.LST";
  {
    std::ofstream out(file, std::ios::binary);
    out << "[Setup]\r\nTitle=Melodora 32\r\nAppExe=MELO.EXE\r\nDefaultDir=$(ProgramFiles)\\Melodora\r\n";
    WriteSection(out, "Files", 10000);
    WriteSection(out, "AppFiles", 100000);
  }
  std::printf("file: %.1f MB\n", static_cast<double>(std::filesystem::file_size(file)) / 1e6);

  platform::kernel::ProfileCache cache;
  char buffer[255];
  auto t0 = Clock::now();
  cache.GetPrivateProfileStringA(file, "Setup", "Title", "", buffer, sizeof buffer);
  const double load = Seconds(Clock::now() - t0);
  std::printf("first load (index of the whole file): %8.1f ms\n", load * 1e3);

  struct Run {
    const char* section;
    const char* label;
  };
  for (const Run& run : {Run{"Files", "walk of 10,000 keys "}, Run{"AppFiles", "walk of 100,000 keys"}}) {
    t0 = Clock::now();
    const int keys = Walk(cache, file, run.section);
    const double s = Seconds(Clock::now() - t0);
    std::printf("%s: %8.1f ms  %6.0f ns/key  (%d keys)\n", run.label, s * 1e3, s * 1e9 / keys, keys);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
