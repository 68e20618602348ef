// Peak memory and time of reading a large response file, beside a plain read of the same file as the anchor.
// Usage: bench_responses [megabytes [rounds]]: writes two response files of that size (default 50 MB), one shaped
// like a transcript (forms with what they showed, message boxes, progress windows, a few watches and rules), one of
// the shortest steps there are, and reads each.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/toolkit/Responses.h"
#include "support/HighWater.h"
#include "support/RunTimed.h"

namespace {

void GenerateShort(const std::filesystem::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary);
  for (std::size_t written = 0, step = 0; written < bytes; ++step) {
    const char* s = step % 3 ? "[MsgBox]\nAnswer = OK\n" : "[Form frmCopy]\nPress = OK\n";
    out << s;
    written += std::strlen(s);
  }
}

void Generate(const std::filesystem::path& file, std::size_t bytes) {
  std::mt19937 rng(7);
  std::ofstream out(file, std::ios::binary);
  out << "; generated\n\n[Rule MsgBox]\nTextLike = *Setup is about to replace*\nAnswer = No\n\n";
  std::size_t written = 0, step = 0;
  std::string s;
  while (written < bytes) {
    s.clear();
    // In fifty steps: one watch, five forms, ten message boxes, the rest progress windows that were shown.
    const unsigned pick = rng() % 50;
    if (pick == 0) {
      s += "[Watch frmCopy]\nAfterEvents = " + std::to_string(1 + rng() % 50) + "\nPress = lblCopy\n\n";
    } else if (pick <= 5) {
      s += "[Form frmBegin]\nCaption = Melodora32 Setup\nShows.lblBegin = Begin the installation by clicking "
           "the button below.\nShows.lblDir = C:\\Program Files\\Melodora32\nPress = picInstall\n\n";
    } else if (pick <= 15) {
      s += "[MsgBox]\nTitle = Melodora32 Setup\nText = \"The file C:\\\\Program Files\\\\Melodora32\\\\FILE" +
           std::to_string(step) +
           ".DAT is in use.\\n\\nClose every program and press Retry.\"\nStyle = 53\nAnswer = Retry\n\n";
    } else {
      s += "[Shown frmCopy]\nCaption = Melodora32 Setup\nShows.lblDestFile = C:\\Program Files\\Melodora32\\FILE" +
           std::to_string(step) + ".DAT\nShows.picStatus = " + std::to_string(rng() % 100) + "%\n\n";
    }
    out << s;
    written += s.size();
    ++step;
  }
}

std::size_t ReadAll(const std::filesystem::path& file) {
  std::string text(std::filesystem::file_size(file), '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<std::size_t>(in.gcount());
}

// The high-water mark of a fresh run of this program in one of its single-step modes, in MB, and its time.
std::pair<double, double> Step(const char* mode, const std::filesystem::path& file) {
  const std::string out = file.string() + ".out";
  const bench::Timed t = bench::RunTimed({"/proc/self/exe", mode, file.string(), out}, {});
  if (t.status != 0) return {-1, -1};
  std::ifstream in(out);
  double kb = -1, ms = -1;
  in >> kb >> ms;
  std::filesystem::remove(out);
  return {kb / 1024.0, ms};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && argv[1][0] == '-') {  // one step, for the figures
    const std::string mode = argv[1];
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = mode == "--nothing";
    std::size_t steps = 0;
    if (mode == "--read") ok = ReadAll(argv[2]) > 0;
    if (mode == "--load") {
      steps = platform::toolkit::LoadResponseFile(argv[2]).steps.size();
      ok = steps > 0;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::ofstream(argv[3]) << bench::HighWaterKb() << " " << ms << " " << steps << "\n";
    return ok ? 0 : 1;
  }
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: bench_responses [MEGABYTES [ROUNDS]]\n"
        "Writes two response files of MEGABYTES (default 50), one shaped like a transcript and one of the shortest\n"
        "steps, and prints the time and peak memory of loading each beside a plain read of it (best of ROUNDS,\n"
        "default 3), each in a child process of its own.\n");
    return 0;
  }
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!(megabytes > 0)) {
    std::fprintf(stderr, "bench_responses: MEGABYTES must be a number above 0 (see --help)\n");
    return 2;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "mlresp-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  const struct {
    const char* what;
    void (*generate)(const std::filesystem::path&, std::size_t);
  } shapes[] = {{"transcript", Generate}, {"short steps", GenerateShort}};
  for (const auto& shape : shapes) {
    const std::filesystem::path file = dir / "big.responses";
    shape.generate(file, static_cast<std::size_t>(megabytes * 1024 * 1024));
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    double base = 1e9, read = 1e9, load = 1e9, readMs = 1e9, loadMs = 1e9;
    for (int i = 0; i < rounds; ++i) {
      base = std::min(base, Step("--nothing", file).first);
      auto r = Step("--read", file);
      auto l = Step("--load", file);
      read = std::min(read, r.first);
      readMs = std::min(readMs, r.second);
      load = std::min(load, l.first);
      loadMs = std::min(loadMs, l.second);
    }
    std::printf("%s, %.1f MB\n  plain read: %.0f ms, + %.1f MB\n  load:       %.0f ms, + %.1f MB (%.2f x the file)\n",
                shape.what, mb, readMs, read - base, loadMs, load - base, (load - base) / mb);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
