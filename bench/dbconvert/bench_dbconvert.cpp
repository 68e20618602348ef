// bench_dbconvert [--work DIR] [--keep] [RECORDS...]: copies an old catalogue of RECORDS records (default 100,000
// and 1,000,000) into an empty Melodora32.mdb table by table through the engine layer — one Seek on the new
// table's PrimaryKey per old record, AddNew/Update where it is missing, all inside one BeginTrans/CommitTrans, as
// the conversion does — and, in the same run, has the sqlite3 shell do the same copy with INSERT OR IGNORE ...
// SELECT over the same files in one transaction. Each side runs in a child process of its own; the figures are
// wall time and the child's peak resident memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "platform/dao/Dao.h"
#include "platform/dao/Schema.h"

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

const dao::TableSpec& SpecOf(const dao::Schema& s, const std::string& table) {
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
  long peakKb = 0;
  int status = 0;
};

Figures Wait(pid_t pid, std::chrono::steady_clock::time_point start) {
  Figures f;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peakKb = usage.ru_maxrss;
  f.status = status;
  return f;
}

// The copy through the engine layer, in this (child) process.
int CopyThroughLayer(const fs::path& newDb, const fs::path& oldDb, const dao::Schema& schema) {
  dao::DBEngine engine;
  dao::Database target = engine.OpenHostDatabase(newDb);
  dao::Database source = engine.OpenHostDatabase(oldDb);
  engine.BeginTrans();
  long copied = 0;
  for (const auto& [oldTable, newTable] : kSteps) {
    const dao::TableSpec& spec = SpecOf(schema, newTable);
    dao::Recordset from = source.OpenTable(oldTable);
    dao::Recordset to = target.OpenTable(newTable);
    from.Index("PrimaryKey");
    to.Index("PrimaryKey");
    std::vector<dao::Field> keys;
    for (const auto& k : spec.Indexes.front().Columns) keys.push_back(from.Fields(OldName(k)));
    std::vector<std::pair<dao::Field, dao::Field>> columns;
    for (const auto& f : spec.Fields) columns.emplace_back(to.Fields(f.Name), from.Fields(OldName(f.Name)));
    if (from.Bof() && from.Eof()) continue;
    std::vector<dao::Variant> key(keys.size());
    for (from.MoveFirst(); !from.Eof(); from.MoveNext()) {
      for (std::size_t i = 0; i < keys.size(); ++i) key[i] = keys[i].Value();
      to.Seek("=", key);
      if (!to.NoMatch()) continue;
      to.AddNew();
      for (auto& [n, o] : columns) n = o;
      to.Update();
      ++copied;
    }
  }
  engine.CommitTrans();
  std::fprintf(stderr, "  layer: %ld records copied\n", copied);
  return 0;
}

std::string ShellScript(const fs::path& oldDb, const dao::Schema& schema) {
  std::string sql = "ATTACH DATABASE '" + oldDb.string() + "' AS old; BEGIN;";
  for (const auto& [oldTable, newTable] : kSteps) {
    const dao::TableSpec& spec = SpecOf(schema, newTable);
    std::string to, from, order;
    for (const auto& f : spec.Fields) {
      to += (to.empty() ? "" : ", ") + Quote(f.Name);
      from += (from.empty() ? "" : ", ") + Quote(OldName(f.Name));
    }
    for (const auto& k : spec.Indexes.front().Columns) order += (order.empty() ? "" : ", ") + Quote(OldName(k));
    sql += " INSERT OR IGNORE INTO main." + Quote(newTable) + " (" + to + ") SELECT " + from + " FROM old." +
           Quote(oldTable) + " ORDER BY " + order + ";";
  }
  return sql + " COMMIT;";
}

void Copy(const fs::path& from, const fs::path& to) { fs::copy_file(from, to, fs::copy_options::overwrite_existing); }

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  bool keep = false;
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << "usage: bench_dbconvert [--work DIR] [--keep] [RECORDS...]\n";
      return 0;
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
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

  std::printf("| old records | engine layer: time | peak RSS | sqlite3 shell: time | peak RSS | ratio |\n");
  std::printf("|---|---|---|---|---|---|\n");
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
    Copy(dir / "empty.mdb", dir / "layer.mdb");
    Copy(dir / "empty.mdb", dir / "shell.mdb");
    sync();

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      int code = 1;
      try {
        code = CopyThroughLayer(dir / "layer.mdb", dir / "melodora.mdo", schema);
      } catch (const dao::EngineError& e) {
        std::fprintf(stderr, "engine error %d: %s\n", e.Number(), e.Description().c_str());
      }
      _exit(code);
    }
    Figures layer = Wait(pid, start);
    sync();

    std::string script = ShellScript(dir / "melodora.mdo", schema);
    std::string db = (dir / "shell.mdb").string();
    std::vector<char*> args = {const_cast<char*>("sqlite3"), const_cast<char*>("-bail"), db.data(), script.data(),
                               nullptr};
    start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, args.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start sqlite3\n");
      return 1;
    }
    Figures shell = Wait(pid, start);
    if (layer.status != 0 || shell.status != 0) {
      std::fprintf(stderr, "a copy failed (layer %d, shell %d)\n", layer.status, shell.status);
      return 1;
    }
    std::printf("| %llu | %.2f s | %.1f MB | %.2f s | %.1f MB | %.2f |\n", static_cast<unsigned long long>(n),
                layer.seconds, layer.peakKb / 1024.0, shell.seconds, shell.peakKb / 1024.0,
                layer.seconds / shell.seconds);
    std::fflush(stdout);
  }
  if (!keep) fs::remove_all(work);
  return 0;
}
