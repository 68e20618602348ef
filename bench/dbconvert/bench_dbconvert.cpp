// bench_dbconvert [--work DIR] [--keep] [--rounds N] [RECORDS...]: converts an old catalogue of RECORDS records
// (default 100,000 and 1,000,000) into an empty Melodora32.mdb with the installer's own ConvertDatabase — headless,
// with frmDBProgress's counters rewritten and the window system given its turn after every record, in one transaction
// — and, in the same run, has the sqlite3 shell do the same copy with INSERT OR IGNORE ... SELECT over the same
// files in one transaction. Each side runs in a child process of its own, over fresh copies of the files in every
// round; the figures are the best of the rounds' wall and CPU times (the conversion's own, the shell's whole run)
// and the highest of the children's peak resident memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "common/Setup.h"
#include "dbconvert/DBForms.h"
#include "dbconvert/Databases.h"
#include "platform/dao/Dao.h"
#include "platform/dao/Schema.h"
#include "platform/kernel/Machine.h"
#include "support/SetupHarness.h"

extern char** environ;

namespace dao = platform::dao;
namespace fs = std::filesystem;

namespace {

// The old tables paired with the new ones, in the conversion's order.
const std::pair<const char*, const char*> kSteps[] = {
    {"Artists", "Artists"},
    {"ArtistNotes", "ArtistNotes"},
    {"Composers", "Composers"},
    {"ComposerNotes", "ComposerNotes"},
    {"Instruments", "Instruments"},
    {"Labels", "Labels"},
    {"Movements", "Movements"},
    {"RecordingArtists", "RecordingArtists"},
    {"RecordingArtistSelections", "RecordingArtistSelections"},
    {"RecordingMedia", "RecordingMedia"},
    {"RecordingMvtTimes", "RecordingMvtTimes"},
    {"RecordingNotes", "RecordingNotes"},
    {"Recordings", "Recordings"},
    {"RecordingSelections", "RecordingSelections"},
    {"WorkNotes", "WorkNotes"},
    {"Works", "Works"},
    {"WorkScore", "WorkScore"},
    {"WorkScoreTemplates", "GenreStandardScores"},
    {"WorkTypes", "Genres"},
};

std::string OldName(const std::string& column) { return column == "Genre" ? "Type" : column; }

const dao::TableDesign& DesignOf(const dao::Schema& s, const std::string& table) {
  for (const auto& t : s.Tables) {
    if (t.Name == table) return t;
  }
  throw std::runtime_error("no table " + table);
}

std::string Quote(const std::string& name) {
  std::string r = "\"";
  for (char c : name) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}

struct Figures {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system
  long peakKb = 0;
  int status = 0;
};

double CpuSeconds(const struct rusage& u) {
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

Figures Wait(pid_t pid, std::chrono::steady_clock::time_point start) {
  Figures f;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peakKb = usage.ru_maxrss;
  f.cpuSeconds = CpuSeconds(usage);
  f.status = status;
  return f;
}

// The installer's own conversion, in this (child) process: a headless installer context over a scratch prefix,
// the work directory mapped as drive E:, frmDBProgress loaded and shown as the main sequence shows it, and
// ConvertDatabase with its per-record counters and yields. Its own wall and CPU time (without making the prefix)
// go to secondsFile.
int ConvertInInstaller(const fs::path& dir, const fs::path& secondsFile) {
  testsupport::SetupHarness h;
  h.machine.MapDrive('E', dir, platform::kernel::DRIVE_FIXED);
  h.setup.strOldDatabasePath = "E:\\melodora.mdo";
  h.setup.strNewDatabasePath = "E:\\layer.mdb";
  dbconvert::DBProgressForm& frm = h.setup.dbForms->frmDBProgress;
  frm.Load();
  frm.lblConvert.SetCaption("Converting " + h.setup.strOldDatabasePath);
  dbconvert::ShowDBProgress(h.setup);
  struct rusage before {
  }, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const bool converted = dbconvert::ConvertDatabase(h.setup);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  std::ofstream(secondsFile) << seconds << " " << CpuSeconds(after) - CpuSeconds(before) << "\n";
  if (!converted) {
    for (const auto& box : h.Boxes()) std::fprintf(stderr, "  %s\n", box.text.c_str());
    return 1;
  }
  std::fprintf(stderr, "  conversion: %s of %s records of the last table, bar %s\n",
               frm.lblCurRecCount.Caption().c_str(), frm.lblTotalRecCount.Caption().c_str(),
               frm.picStatus.LastText().c_str());
  return 0;
}

std::string ShellScript(const fs::path& oldDb, const dao::Schema& schema) {
  std::string sql = "ATTACH DATABASE '" + oldDb.string() + "' AS old; BEGIN;";
  for (const auto& [oldTable, newTable] : kSteps) {
    const dao::TableDesign& design = DesignOf(schema, newTable);
    std::string to, from, order;
    for (const auto& f : design.Fields) {
      to += (to.empty() ? "" : ", ") + Quote(f.Name);
      from += (from.empty() ? "" : ", ") + Quote(OldName(f.Name));
    }
    for (const auto& k : design.Indexes.front().Columns) order += (order.empty() ? "" : ", ") + Quote(OldName(k));
    sql += " INSERT OR IGNORE INTO main." + Quote(newTable) + " (" + to + ") SELECT " + from + " FROM old." +
           Quote(oldTable) + " ORDER BY " + order + ";";
  }
  return sql + " COMMIT;";
}

void Copy(const fs::path& from, const fs::path& to) { fs::copy_file(from, to, fs::copy_options::overwrite_existing); }

// One round of both sides over fresh copies of the empty new database; false when either copy failed.
bool Round(const fs::path& dir, const dao::Schema& schema, Figures& layer, Figures& shell) {
  Copy(dir / "empty.mdb", dir / "layer.mdb");
  Copy(dir / "empty.mdb", dir / "shell.mdb");
  sync();

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = ConvertInInstaller(dir, dir / "layer.seconds");
    } catch (const dao::EngineError& e) {
      std::fprintf(stderr, "engine error %d: %s\n", e.Number(), e.Description().c_str());
    }
    _exit(code);
  }
  layer = Wait(pid, start);
  {
    std::ifstream seconds(dir / "layer.seconds");
    seconds >> layer.seconds >> layer.cpuSeconds;
  }
  sync();

  std::string script = ShellScript(dir / "melodora.mdo", schema);
  std::string db = (dir / "shell.mdb").string();
  std::vector<char*> args = {const_cast<char*>("sqlite3"), const_cast<char*>("-bail"), db.data(), script.data(),
                             nullptr};
  start = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start sqlite3\n");
    return false;
  }
  shell = Wait(pid, start);
  if (layer.status != 0 || shell.status != 0) {
    std::fprintf(stderr, "a copy failed (layer %d, shell %d)\n", layer.status, shell.status);
    return false;
  }
  return true;
}

void KeepBest(Figures& best, const Figures& f, bool first) {
  if (first || f.seconds < best.seconds) best.seconds = f.seconds;
  if (first || f.cpuSeconds < best.cpuSeconds) best.cpuSeconds = f.cpuSeconds;
  if (first || f.peakKb > best.peakKb) best.peakKb = f.peakKb;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  bool keep = false;
  int rounds = 1;
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << "usage: bench_dbconvert [--work DIR] [--keep] [--rounds N] [RECORDS...]\n";
      return 0;
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else {
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  if (work.empty()) {
    std::string pattern = (fs::temp_directory_path() / "bench-dbconvert-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    work = pattern;
  }
  std::ifstream in(ML_NEW_SCHEMA, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const dao::Schema schema = dao::ParseSchema(text.str());

  std::printf(
      "| old records | conversion: time | CPU | peak RSS | sqlite3 shell: time | CPU | peak RSS | ratio | CPU ratio "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (std::uint64_t n : sizes) {
    fs::path dir = work / std::to_string(n);
    fs::remove_all(dir);
    fs::create_directories(dir);
    catalogue::OldCatalogueOptions options;
    options.records = n;
    catalogue::WriteOldCatalogue(dir, options);
    {
      dao::DBEngine engine;
      dao::Database db = engine.CreateHostDatabase(dir / "empty.mdb");
      dao::BuildDatabase(engine, db, schema);
    }
    Figures layer, shell;
    for (int r = 0; r < rounds; ++r) {
      Figures l, sh;
      if (!Round(dir, schema, l, sh)) return 1;
      KeepBest(layer, l, r == 0);
      KeepBest(shell, sh, r == 0);
    }
    std::printf("| %llu | %.2f s | %.2f s | %.1f MB | %.2f s | %.2f s | %.1f MB | %.2f | %.2f |\n",
                static_cast<unsigned long long>(n), layer.seconds, layer.cpuSeconds, layer.peakKb / 1024.0,
                shell.seconds, shell.cpuSeconds, shell.peakKb / 1024.0, layer.seconds / shell.seconds,
                layer.cpuSeconds / shell.cpuSeconds);
    std::fflush(stdout);
  }
  if (!keep) fs::remove_all(work);
  return 0;
}
