// A database that cannot be opened is reported with the engine's number and left exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DaoFixture.h"
#include "support/Files.h"

namespace platform::dao {
namespace {

using testing::ErrorOf;
using testsupport::ReadFile;

// Another program holding a write lock over the whole file, until it is killed.
class LockHolder {
 public:
  // fcntl locks belong to a process and never conflict within it, so the lock has to be held by a
  // child. The constructor waits for the child's report, so on return Locked() already gives the
  // final answer.
  explicit LockHolder(const std::filesystem::path& file) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int fd = open(file.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 0;  // to the end and beyond
      bool ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
      if (write(fds[1], ok ? "L" : "E", 1) != 1) _exit(1);
      // The lock lasts only as long as the process that took it, so the child sleeps here until
      // the destructor kills it.
      pause();
      _exit(0);
    }
    // With the parent's write end closed, a child that dies without reporting makes read return 0
    // instead of blocking, and locked_ stays false.
    close(fds[1]);
    char c = 0;
    locked_ = read(fds[0], &c, 1) == 1 && c == 'L';
    close(fds[0]);
  }
  ~LockHolder() {
    kill(pid_, SIGKILL);
    // Waiting for the child means its lock is gone, and no zombie is left, before the destructor
    // returns.
    waitpid(pid_, nullptr, 0);
  }
  bool Locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(OpenErrors, EachFailureHasItsNumberAndChangesNothing) {
  testsupport::TempDir dir;
  {
    // The inner scope closes database and engine before the finished file is read as bytes.
    DBEngine engine;
    Database db = engine.CreateHostDatabase(dir / "good.mdb");
    db.CreateTable(testing::WorksDesign());
    Recordset rs = db.OpenTable("Works");
    engine.BeginTrans();
    for (int i = 0; i < 2000; ++i) testing::AddRecord(rs, {{"Composer", "C"}, {"Title", "T"}, {"Sequence", i}});
    engine.CommitTrans();
  }
  const std::string good = ReadFile(dir / "good.mdb");
  ASSERT_GT(good.size(), 16384u);
  std::string foreign = good;
  // Byte 68 begins the application ID in a SQLite header. XOR with a nonzero value changes it
  // whatever it was, while the rest of the file stays a sound database.
  foreign[68] ^= 0x55;  // a SQLite file of some other program

  struct Case {
    const char* name;
    std::string bytes;  // the file's content; empty name for a missing file
    int error;
    bool lock = false;
  };
  const Case cases[] = {
      {"missing.mdb", {}, errFileNotFound},
      {"half.mdb", good.substr(0, good.size() / 2), errDamaged},
      {"header.mdb", good.substr(0, 100), errDamaged},
      {"empty.mdb", std::string(), errDamaged},
      {"text.mdb", "[Options]\r\nSaveViewsOnExit=True\r\n", errDamaged},
      {"foreign.mdb", foreign, errDamaged},
      {"locked.mdb", good, errInUse, true},
  };
  // The second pass keeps good.mdb open in the same engine, to show that a failed open does not
  // disturb a database already in use.
  for (bool second : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (second ? " as the second database" : " as the first"));
      const auto path = dir / c.name;
      if (c.error != errFileNotFound) testsupport::WriteFile(path, c.bytes);
      std::optional<LockHolder> holder;
      if (c.lock) {
        holder.emplace(path);
        ASSERT_TRUE(holder->Locked());
      }
      DBEngine engine;
      Database first;
      if (second) first = engine.OpenHostDatabase(dir / "good.mdb");
      EXPECT_EQ(ErrorOf([&] { engine.OpenHostDatabase(path); }), c.error);
      if (second) {
        EXPECT_EQ(first.OpenTable("Works").RecordCount(), 2000);  // the engine goes on
      }
      // The lock is let go before the file is read back and removed; for the other cases the
      // optional is empty and this does nothing.
      holder.reset();
      if (c.error == errFileNotFound) {
        EXPECT_FALSE(std::filesystem::exists(path));
      } else {
        EXPECT_TRUE(ReadFile(path) == c.bytes);
        std::filesystem::remove(path);
      }
      // The case's own file is gone by now, so good.mdb is the single entry expected.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);  // no journal left
    }
  }
  EXPECT_TRUE(ReadFile(dir / "good.mdb") == good);
}

TEST(OpenErrors, ADirectoryIsNoDatabaseFile) {
  testsupport::TempDir dir;
  DBEngine engine;
  // The same directory gives two answers: opening finds no file there, while creating finds the
  // name taken.
  EXPECT_EQ(ErrorOf([&] { engine.OpenHostDatabase(dir.Path()); }), errFileNotFound);
  EXPECT_EQ(ErrorOf([&] { engine.CreateHostDatabase(dir.Path()); }), errDatabaseExists);
}

}  // namespace
}  // namespace platform::dao
