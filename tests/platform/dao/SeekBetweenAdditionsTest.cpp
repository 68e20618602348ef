// Seek, AddNew and Update in turn inside a transaction, as a copy from one table into another runs: Seeks past
// the greatest key are answered without a lookup and additions past it are written several at a time, so every
// answer is checked against what the table holds, and every reader must see those additions.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "DaoFixture.h"

namespace platform::dao {
namespace {

using testing::AddRecord;
using testing::Col;
using testing::ErrorOf;

std::string FoldAscii(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

class SeekBetweenAdditions : public ::testing::Test {
 protected:
  void SetUp() override {
    db = engine.CreateHostDatabase(dir / "keys.mdb");
    db.CreateTable(TableDesign{"Names",
                               {Col("Name", dbText, 50, true), Col("N", dbLong, 0, true), Col("Note", dbText, 20)},
                               {IndexDef{"PrimaryKey", {"Name", "N"}, true}}});
    db.CreateTable(TableDesign{"Numbers", {Col("X", dbDouble, 0, true)}, {IndexDef{"PrimaryKey", {"X"}, true}}});
    names = db.OpenTable("Names");
    names.Index("PrimaryKey");
    numbers = db.OpenTable("Numbers");
    numbers.Index("PrimaryKey");
  }
  // Seeks each key and adds it when it is not there yet; the answers must be those of the model.
  void SeekAndAdd(Recordset& rs, const std::vector<std::vector<Variant>>& keys, const std::vector<const char*>& cols,
                  std::set<std::string>& model) {
    for (const auto& key : keys) {
      std::string folded;
      for (const Variant& v : key) folded += FoldAscii(v.ToText()) + "|";
      SCOPED_TRACE(folded);
      rs.Seek("=", key);
      EXPECT_EQ(rs.NoMatch(), model.count(folded) == 0);
      if (rs.NoMatch()) {
        rs.AddNew();
        for (std::size_t i = 0; i < key.size(); ++i) rs.Fields(cols[i]) = key[i];
        rs.Update();
        model.insert(folded);
      }
    }
    EXPECT_EQ(rs.RecordCount(), static_cast<long>(model.size()));
  }
  testsupport::TempDir dir;
  DBEngine engine;
  Database db;
  Recordset names, numbers;
};

TEST_F(SeekBetweenAdditions, AnswersAreThoseOfTheTableInAnyOrderOfKeys) {
  engine.BeginTrans();
  std::set<std::string> model;
  SeekAndAdd(names,
             {
                 {"Bach", 1},
                 {"Bach", 2},
                 {"bach", 2},  // the same key in another case
                 {"BACH", 3},
                 {"Bach", 1},  // below the greatest key: looked up
                 {"Bacha", 1},
                 {"Bac", 1},
                 {"Bacha", 1},  // a longer text sorts after its prefix
                 {"Zeta", 1},
                 {"\xc3\x89mile", 1},  // bytes above ASCII sort after it
                 {"\xc3\xa9mile", 1},
                 {"\xc3\x89MILE", 1},  // only ASCII letters fold
                 {"Zeta", -5},
                 {"Zeta", 0},
                 {"Zeta", 1},
             },
             {"Name", "N"}, model);
  std::set<std::string> numberModel;
  SeekAndAdd(numbers, {{1}, {2.5}, {2}, {3}, {2.5}, {-1}, {1e10}, {3.0}, {2.75}}, {"X"}, numberModel);
  engine.CommitTrans();
}

TEST_F(SeekBetweenAdditions, ChangesByOthersAreSeen) {
  engine.BeginTrans();
  std::set<std::string> model;
  SeekAndAdd(names, {{"Bach", 1}, {"Haydn", 1}}, {"Name", "N"}, model);

  // Another record set on the same table adds a key past this one's greatest.
  Recordset other = db.OpenTable("Names");
  AddRecord(other, {{"Name", "Mozart"}, {"N", 1}});
  names.Seek("=", {"Mozart", 1});
  EXPECT_FALSE(names.NoMatch());
  names.Seek("=", {"Mozart"});  // a shorter key
  EXPECT_FALSE(names.NoMatch());

  // Emptied, then given back by a rollback of the inner transaction.
  engine.BeginTrans();
  db.Execute("DELETE * FROM Names", dbFailOnError);
  names.Seek("=", {"Bach", 1});
  EXPECT_TRUE(names.NoMatch());
  engine.Rollback();
  names.Seek("=", {"Bach", 1});
  EXPECT_FALSE(names.NoMatch());

  // An edit may move a record past the greatest key.
  names.Seek("=", {"Haydn", 1});
  names.Edit();
  names.Fields("Name") = "Schubert";
  names.Update();
  names.Seek("=", {"Schubert", 1});
  EXPECT_FALSE(names.NoMatch());
  engine.CommitTrans();
}

TEST_F(SeekBetweenAdditions, AnAdditionWithoutSeekStillRefusesADuplicate) {
  engine.BeginTrans();
  names.Seek("=", {"Bach", 1});
  ASSERT_TRUE(names.NoMatch());
  AddRecord(names, {{"Name", "Bach"}, {"N", 1}});
  names.Seek("=", {"Brahms", 1});
  ASSERT_TRUE(names.NoMatch());
  EXPECT_EQ(ErrorOf([&] { AddRecord(names, {{"Name", "BACH"}, {"N", 1}}); }), errDuplicateKey);
  names.CancelUpdate();
  AddRecord(names, {{"Name", "Brahms"}, {"N", 1}});
  names.Seek("=", {"Brahms", 1});
  EXPECT_FALSE(names.NoMatch());
  EXPECT_EQ(names.Fields("Note").Value(), Variant());
  engine.CommitTrans();
  EXPECT_EQ(names.RecordCount(), 2);
}

// Adds Name = prefix + i, N = i for i in [from, to), each after a Seek that finds nothing.
void AddInKeyOrder(Recordset& rs, const std::string& prefix, int from, int to) {
  for (int i = from; i < to; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%03d", prefix.c_str(), i);
    rs.Seek("=", {name, i});
    ASSERT_TRUE(rs.NoMatch()) << name;
    AddRecord(rs, {{"Name", name}, {"N", i}});
  }
}

std::vector<std::string> NamesInOrderAdded(Database& db) {
  Recordset rs = db.OpenTable("Names");
  std::vector<std::string> seen;
  for (; !rs.Eof(); rs.MoveNext()) seen.push_back(rs.Fields("Name").Value().AsText());
  return seen;
}

long CountIn(const std::filesystem::path& file) {
  DBEngine other;
  Database db = other.OpenHostDatabase(file);
  return db.OpenTable("Names").RecordCount();
}

TEST_F(SeekBetweenAdditions, AdditionsInKeyOrderAreSeenByEveryReaderInTheOrderMade) {
  engine.BeginTrans();
  AddInKeyOrder(names, "k", 0, 40);
  EXPECT_EQ(names.RecordCount(), 40);
  names.Seek("=", {"k005", 5});
  EXPECT_FALSE(names.NoMatch());
  names.Seek("=", {"k039", 39});
  EXPECT_FALSE(names.NoMatch());

  AddInKeyOrder(names, "k", 40, 43);
  AddRecord(names, {{"Name", "a"}, {"N", 1}});  // below the greatest key: written at once, after those before it
  AddInKeyOrder(names, "m", 0, 2);
  std::vector<std::string> seen = NamesInOrderAdded(db);
  ASSERT_EQ(seen.size(), 46u);
  EXPECT_EQ(seen[0], "k000");
  EXPECT_EQ(seen[42], "k042");
  EXPECT_EQ(seen[43], "a");
  EXPECT_EQ(seen[45], "m001");

  AddInKeyOrder(names, "n", 0, 3);
  db.Execute("DELETE * FROM Names", dbFailOnError);
  EXPECT_EQ(names.RecordCount(), 0);
  AddInKeyOrder(names, "p", 0, 3);
  engine.CommitTrans();
  EXPECT_EQ(CountIn(dir / "keys.mdb"), 3);
}

TEST_F(SeekBetweenAdditions, ARollbackTakesBackTheAdditionsOfItsOwnTransactionOnly) {
  engine.BeginTrans();
  AddInKeyOrder(names, "k", 0, 3);
  engine.BeginTrans();
  AddInKeyOrder(names, "k", 3, 5);
  EXPECT_EQ(names.RecordCount(), 5);
  engine.Rollback();
  EXPECT_EQ(names.RecordCount(), 3);
  AddInKeyOrder(names, "k", 3, 4);
  engine.Rollback();
  EXPECT_EQ(names.RecordCount(), 0);
  EXPECT_EQ(CountIn(dir / "keys.mdb"), 0);
}

TEST_F(SeekBetweenAdditions, ARecordSetClosedOrLetGoKeepsItsAdditions) {
  engine.BeginTrans();
  {
    Recordset rs = db.OpenTable("Names");
    rs.Index("PrimaryKey");
    AddInKeyOrder(rs, "k", 0, 2);
  }
  Recordset rs = db.OpenTable("Names");
  rs.Index("PrimaryKey");
  AddInKeyOrder(rs, "m", 0, 2);
  rs.Close();
  engine.CommitTrans();
  EXPECT_EQ(CountIn(dir / "keys.mdb"), 4);
}

TEST_F(SeekBetweenAdditions, OutsideATransactionAnotherProgramsAdditionIsSeen) {
  names.Seek("=", {"Bach", 1});
  ASSERT_TRUE(names.NoMatch());
  AddRecord(names, {{"Name", "Bach"}, {"N", 1}});
  {
    DBEngine otherEngine;
    Database other = otherEngine.OpenHostDatabase(dir / "keys.mdb");
    Recordset rs = other.OpenTable("Names");
    AddRecord(rs, {{"Name", "Mozart"}, {"N", 1}});
  }
  names.Seek("=", {"Mozart", 1});
  EXPECT_FALSE(names.NoMatch());
}

}  // namespace
}  // namespace platform::dao
