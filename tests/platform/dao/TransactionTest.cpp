// One transaction over two database files: rolled back, committed, and killed in the middle of its commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "DaoFixture.h"
#include "support/Files.h"

namespace platform::dao {
namespace {

using testing::AddRecord;
using testing::Col;

// The table has no index, so records are reached by position; the tests keep a single record in
// it.
TableDesign VersionDesign() { return TableDesign{"Version", {Col("Number", dbLong)}, {}}; }

// A.mdb: Works with `a` records. B.mdb: Works with `b` records and a Version record at 0.
void MakePair(const std::filesystem::path& dir, int a, int b) {
  // The engine is local, so both files are closed when the function returns and can be copied or
  // opened by another process.
  DBEngine engine;
  Database da = engine.CreateHostDatabase(dir / "A.mdb");
  Database dbb = engine.CreateHostDatabase(dir / "B.mdb");
  da.CreateTable(testing::WorksDesign());
  dbb.CreateTable(testing::WorksDesign());
  dbb.CreateTable(VersionDesign());
  // One transaction of the engine takes in the additions to both databases; the tables were
  // created before it began.
  engine.BeginTrans();
  Recordset ra = da.OpenTable("Works");
  for (int i = 0; i < a; ++i) AddRecord(ra, {{"Composer", "Old"}, {"Title", "A"}, {"Sequence", i}});
  Recordset rb = dbb.OpenTable("Works");
  for (int i = 0; i < b; ++i) AddRecord(rb, {{"Composer", "Old"}, {"Title", "B"}, {"Sequence", i}});
  Recordset v = dbb.OpenTable("Version");
  AddRecord(v, {{"Number", 0}});
  engine.CommitTrans();
}

// The change: `n` records more in A; B emptied, given `n` new records and its Version set to 1.
void Change(DBEngine& engine, Database& da, Database& dbb, int n) {
  // No transaction is begun or ended here. The caller must have one open, or the steps below would
  // not stand or fall together.
  Recordset ra = da.OpenTable("Works");
  for (int i = 0; i < n; ++i) {
    // The 200 characters of Notes give the commit bulk: with 20000 records they alone come to
    // 4,000,000 bytes for A.
    AddRecord(ra, {{"Composer", "New"}, {"Title", "A"}, {"Sequence", i}, {"Notes", std::string(200, 'n')}});
  }
  // Because B is emptied first, it ends with exactly n records whatever it held before, while A
  // grows by n.
  dbb.Execute("DELETE * FROM Works", dbFailOnError);
  Recordset rb = dbb.OpenTable("Works");
  for (int i = 0; i < n; ++i) AddRecord(rb, {{"Composer", "New"}, {"Title", "B"}, {"Sequence", i}});
  Recordset v = dbb.OpenTable("Version");
  // A newly opened table stands on its first record, here the only one, so Edit needs no move
  // before it.
  v.Edit();
  v.Fields("Number") = 1;
  v.Update();
  (void)engine;
}

struct PairState {
  long a = 0, b = 0;
  Variant version;
};
// A new engine sees only what the files hold, not the state of the engine that wrote them. After a
// kill, this is also where an unfinished commit has to be settled.
PairState Read(const std::filesystem::path& dir) {
  DBEngine engine;
  Database da = engine.OpenHostDatabase(dir / "A.mdb");
  Database dbb = engine.OpenHostDatabase(dir / "B.mdb");
  PairState s;
  s.a = da.OpenTable("Works").RecordCount();
  s.b = dbb.OpenTable("Works").RecordCount();
  s.version = dbb.OpenTable("Version").Fields("Number").Value();
  return s;
}

TEST(Transactions, RollbackAndCommitCoverBothFiles) {
  testsupport::TempDir dir;
  MakePair(dir.Path(), 10, 20);
  {
    DBEngine engine;
    Database da = engine.OpenHostDatabase(dir / "A.mdb");
    Database dbb = engine.OpenHostDatabase(dir / "B.mdb");
    engine.BeginTrans();
    Change(engine, da, dbb, 5);
    engine.BeginTrans();  // a nested level rolls back alone
    // Dereferencing the unique_ptr gives AddRecord an lvalue that lives until the end of the
    // statement, so this record set is gone before the rollback.
    AddRecord(*std::make_unique<Recordset>(da.OpenTable("Works")),
              {{"Composer", "Inner"}, {"Title", "A"}, {"Sequence", 0}});
    engine.Rollback();
    // A held 10 records, Change added 5 and the inner level 1. Its rollback takes back only that
    // one, leaving 15.
    EXPECT_EQ(da.OpenTable("Works").RecordCount(), 15);
    engine.Rollback();
    EXPECT_EQ(da.OpenTable("Works").RecordCount(), 10);
    // Both levels are already rolled back, so there is nothing left to commit.
    EXPECT_EQ(testing::ErrorOf([&] { engine.CommitTrans(); }), errNoTransaction);
  }
  PairState before = Read(dir.Path());
  EXPECT_EQ(before.a, 10);
  EXPECT_EQ(before.b, 20);
  EXPECT_EQ(before.version, Variant(0));
  {
    DBEngine engine;
    Database da = engine.OpenHostDatabase(dir / "A.mdb");
    Database dbb = engine.OpenHostDatabase(dir / "B.mdb");
    engine.BeginTrans();
    Change(engine, da, dbb, 5);
    engine.CommitTrans();
  }
  PairState after = Read(dir.Path());
  EXPECT_EQ(after.a, 15);
  EXPECT_EQ(after.b, 5);
  EXPECT_EQ(after.version, Variant(1));
}

TEST(Transactions, RollbackTakesBackAnAppendedColumn) {
  testsupport::TempDir dir;
  MakePair(dir.Path(), 1, 1);
  DBEngine engine;
  Database db = engine.OpenHostDatabase(dir / "B.mdb");
  engine.BeginTrans();
  TableDef td = db.TableDefs("Works");
  td.Fields().Append(td.CreateField("Location", dbText, 20));
  // Five columns and the appended Location make six. The same TableDef is asked again after the
  // rollback and must follow the table back to five.
  EXPECT_EQ(td.Fields().Count(), 6);
  engine.Rollback();
  EXPECT_EQ(td.Fields().Count(), 5);
  EXPECT_EQ(testing::ErrorOf([&] { db.OpenTable("Works").Fields("Location"); }), errNoSuchColumn);
}

// The child: the change in one transaction over both files; it reports on the pipe just before CommitTrans and
// just after it.
[[noreturn]] void RunChange(const std::filesystem::path& dir, int n, int out) {
  // The exit code tells the parent what happened: 0 for success, 2 for an exception, 3 for a
  // failed write to the pipe.
  int code = 0;
  try {
    DBEngine engine;
    Database da = engine.OpenHostDatabase(dir / "A.mdb");
    Database dbb = engine.OpenHostDatabase(dir / "B.mdb");
    engine.BeginTrans();
    Change(engine, da, dbb, n);
    // Sent when the changes are made but not committed, so the parent's clock measures the commit
    // alone.
    if (write(out, "C", 1) != 1) code = 3;
    engine.CommitTrans();
    if (write(out, "D", 1) != 1) code = 3;
  } catch (...) {
    code = 2;
  }
  // The child is a fork of the test program. _exit keeps it from returning into the test runner
  // and from flushing output buffers copied from the parent.
  _exit(code);
}

TEST(Transactions, AKillDuringTheCommitLeavesAllOrNothingInBothFiles) {
  testsupport::TempDir dir;
  const int kBase = 100, kChange = 20000;
  MakePair(dir.Path(), kBase, kBase);
  const std::string pristineA = testsupport::ReadFile(dir / "A.mdb"), pristineB = testsupport::ReadFile(dir / "B.mdb");
  // Every round starts from the same bytes. Journals of a killed round are removed too, since they
  // would otherwise be taken as belonging to the restored files.
  auto restore = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) std::filesystem::remove(e.path());
    std::ofstream(dir / "A.mdb", std::ios::binary) << pristineA;
    std::ofstream(dir / "B.mdb", std::ios::binary) << pristineB;
  };

  std::mt19937 random(std::random_device{}());
  std::chrono::microseconds commitTime{0};
  int none = 0, all = 0, interrupted = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    restore();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      RunChange(dir.Path(), kChange, fds[1]);
    }
    // Without this the parent would hold the pipe open itself, and a child that died early would
    // leave the read below waiting forever.
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    ASSERT_EQ(c, 'C');
    auto start = std::chrono::steady_clock::now();
    if (round == 0) {
      // The first round runs to its end and tells how long a commit takes here.
      ASSERT_EQ(read(fds[0], &c, 1), 1);
      commitTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    } else {
      // Some kills land after the commit point, most inside the commit.
      std::uniform_int_distribution<long> at(0, commitTime.count() * 5 / 4);
      usleep(static_cast<useconds_t>(at(random)));
      kill(pid, SIGKILL);
    }
    int status = 0;
    // The child must be gone before the folder is examined, or it could still be writing.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[0]);
    if (round == 0) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Journals left behind mean the kill came while the commit was writing.
    if (std::distance(std::filesystem::directory_iterator(dir.Path()), {}) > 2) ++interrupted;
    PairState s;
    ASSERT_NO_THROW(s = Read(dir.Path()));
    // Version lies in B but decides what both files must hold: 20100 and 20000 records if the
    // commit took effect, 100 and 100 if not. A mixture fails.
    if (s.version == Variant(1)) {
      ++all;
      EXPECT_EQ(s.a, kBase + kChange);
      EXPECT_EQ(s.b, kChange);
    } else {
      ++none;
      EXPECT_EQ(s.version, Variant(0));
      EXPECT_EQ(s.a, kBase);
      EXPECT_EQ(s.b, kBase);
    }
  }
  // The tallies depend on timing, so they are recorded with the result rather than checked.
  RecordProperty("committed", all);
  RecordProperty("rolled_back", none);
  RecordProperty("interrupted_commits", interrupted);
}

}  // namespace
}  // namespace platform::dao
