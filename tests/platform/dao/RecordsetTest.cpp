// Table-type record sets: the current index, Seek, reading in index order, the ends, adding and editing.
#include <gtest/gtest.h>

#include "DaoFixture.h"
#include "platform/kernel/Machine.h"

namespace platform::dao {
namespace {

using testing::AddRecord;
using testing::Col;
using testing::ErrorOf;

// Each test gets a new folder with works.mdb, holding four Works records and an empty Score table.
// Members are destroyed in reverse order, so the database and the engine go before the folder they
// use.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    db = engine.CreateHostDatabase(dir / "works.mdb");
    db.CreateTable(testing::WorksDesign());
    db.CreateTable(TableDesign{"Score",
                               {Col("Composer", dbText, 50, true), Col("Work", dbText, 50, true),
                                Col("Instrument", dbText, 30, true), Col("Role", dbText, 30, true)},
                               {IndexDef{"PrimaryKey", {"Composer", "Work", "Instrument", "Role"}, true}}});
    Recordset works = db.OpenTable("Works");
    // Added out of key order.
    AddRecord(works, {{"Composer", "Mozart"}, {"Title", "Requiem"}, {"Sequence", 2}, {"Year", 1791}});
    AddRecord(works, {{"Composer", "Bach"}, {"Title", "Mass in B minor"}, {"Sequence", 1}, {"Year", 1749}});
    // This composer differs from the first record's only in case. The index treats the two as
    // equal, so Sequence alone keeps the keys apart.
    AddRecord(works, {{"Composer", "mozart"}, {"Title", "Requiem"}, {"Sequence", 1}, {"Year", 1791}});
    AddRecord(works, {{"Composer", "Bach"}, {"Title", "Goldberg Variations"}, {"Sequence", 1}});
  }
  std::vector<std::string> ReadAll(Recordset& rs) {
    std::vector<std::string> seen;
    // Bof and Eof together mean there are no records, and the list is returned before MoveFirst is
    // tried. Otherwise the loop leaves the record set at EOF, which callers may rely on.
    if (rs.Bof() && rs.Eof()) return seen;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      seen.push_back(rs.Fields("Composer").Value().AsText() + "/" + rs.Fields("Title").Value().AsText() + "/" +
                     rs.Fields("Sequence").Value().ToText());
    }
    return seen;
  }
  testsupport::TempDir dir;
  DBEngine engine;
  Database db;
};

TEST_F(Records, ReadsInTheOrderOfTheCurrentIndex) {
  Recordset rs = db.OpenTable("Works");
  // Without a current index the records come in the order they were added.
  EXPECT_EQ(ReadAll(rs), (std::vector<std::string>{"Mozart/Requiem/2", "Bach/Mass in B minor/1", "mozart/Requiem/1",
                                                   "Bach/Goldberg Variations/1"}));
  rs.Index("PrimaryKey");
  EXPECT_EQ(rs.Index(), "PrimaryKey");
  // Composer is compared without regard to case, so Sequence decides between the two Requiems:
  // mozart with 1 comes before Mozart with 2. A comparison by bytes would put the capital M first.
  EXPECT_EQ(ReadAll(rs), (std::vector<std::string>{"Bach/Goldberg Variations/1", "Bach/Mass in B minor/1",
                                                   "mozart/Requiem/1", "Mozart/Requiem/2"}));
  EXPECT_EQ(ErrorOf([&] { rs.Index("ByYear"); }), errNotAnIndex);
  EXPECT_EQ(ErrorOf([&] { rs.MoveNext(); }), errNoCurrentRecord);  // at EOF
}

TEST_F(Records, AddingWhileReadingKeepsThePlace) {
  // The conversion reads one table while it writes others; a record set must also survive writes to its own table.
  Recordset rs = db.OpenTable("Works");
  rs.Index("PrimaryKey");
  // Adding through a second record set leaves the first one's position alone, so only the table
  // changes under the reader.
  Recordset writer = db.OpenTable("Works");
  std::vector<std::string> seen;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    seen.push_back(rs.Fields("Title").Value().AsText());
    // Magnificat sorts between Goldberg Variations and Mass in B minor, ahead of the reader, so it
    // must be the next record read.
    if (seen.size() == 1) AddRecord(writer, {{"Composer", "Bach"}, {"Title", "Magnificat"}, {"Sequence", 1}});
    // Aaron sorts before the place already reached, so this record must not turn up: the table
    // ends with six records and the loop sees five.
    if (seen.size() == 2) AddRecord(writer, {{"Composer", "Aaron"}, {"Title", "Behind"}, {"Sequence", 1}});
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Goldberg Variations", "Magnificat", "Mass in B minor", "Requiem", "Requiem"}));
}

TEST_F(Records, SeekOverOneToFourKeyColumns) {
  Recordset score = db.OpenTable("Score");
  AddRecord(score, {{"Composer", "Mozart"}, {"Work", "Requiem"}, {"Instrument", "Soprano"}, {"Role", "Soloist"}});
  AddRecord(score, {{"Composer", "Mozart"}, {"Work", "Requiem"}, {"Instrument", "Basset horn"}, {"Role", "Section"}});
  AddRecord(score, {{"Composer", "Mozart"}, {"Work", "Requiem"}, {"Instrument", "Soprano"}, {"Role", "Chorus"}});
  score.Index("PrimaryKey");
  struct Case {
    std::vector<Variant> keys;
    bool found;
    const char* role;  // of the record found: the first of the matches in index order
  };
  // In index order the rows are Basset horn/Section, Soprano/Chorus, Soprano/Soloist. One or two
  // keys match all three rows and give Section; adding Soprano narrows them to two and gives
  // Chorus. A Null key matches nothing.
  const Case cases[] = {
      {{"Mozart"}, true, "Section"},
      {{"MOZART", "requiem"}, true, "Section"},
      {{"Mozart", "Requiem", "Soprano"}, true, "Chorus"},
      {{"Mozart", "Requiem", "Soprano", "Soloist"}, true, "Soloist"},
      {{"Mozart", "Requiem", "Soprano", "Director"}, false, nullptr},
      {{"Haydn"}, false, nullptr},
      {{Variant(), "Requiem"}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.size());
    // Seek takes values for the leading key columns, and those left out match anything.
    score.Seek("=", c.keys);
    EXPECT_EQ(score.NoMatch(), !c.found);
    if (c.found) {
      EXPECT_EQ(score.Fields("Role").Value(), Variant(c.role));
    } else {
      // A Seek that fails leaves no current record, so even reading a field is an error until the
      // next successful move.
      EXPECT_EQ(ErrorOf([&] { score.Fields("Role").Value(); }), errNoCurrentRecord);
    }
  }
  // The record after a Seek follows it in index order.
  score.Seek("=", {"Mozart", "Requiem", "Soprano"});
  // The Seek stopped at Chorus, the first Soprano row, so one step leads to Soloist.
  score.MoveNext();
  EXPECT_EQ(score.Fields("Role").Value(), Variant("Soloist"));

  Recordset works = db.OpenTable("Works");
  works.Index("PrimaryKey");
  works.Seek("=", {"Bach", "Goldberg Variations", "1"});  // converted to the key column's type
  EXPECT_FALSE(works.NoMatch());
  // The Score index accepts four values, but the Works index refuses them.
  EXPECT_EQ(ErrorOf([&] { works.Seek("=", {"a", "b", 1, 2}); }), errInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { works.Seek(">", {"a"}); }), errInvalidArgument);
  works.Index("");
  EXPECT_EQ(ErrorOf([&] { works.Seek("=", {"Bach"}); }), errNoCurrentIndex);
}

TEST_F(Records, EndsCountsEditsAndTheOneStatement) {
  Database other = engine.CreateHostDatabase(dir / "empty.mdb");
  other.CreateTable(testing::WorksDesign());
  Recordset empty = other.OpenTable("Works");
  EXPECT_TRUE(empty.Bof());
  EXPECT_TRUE(empty.Eof());
  EXPECT_EQ(ErrorOf([&] { empty.MoveLast(); }), errNoCurrentRecord);

  Recordset rs = db.OpenTable("Works");
  rs.Index("PrimaryKey");
  // Opening the table and choosing an index already put the record set on a record; no MoveFirst
  // is needed.
  EXPECT_FALSE(rs.Bof() || rs.Eof());
  rs.MoveLast();
  EXPECT_EQ(rs.RecordCount(), 4);
  // The last record in index order is Mozart/Requiem/2. In the order of adding it would be the
  // Goldberg Variations, whose Sequence is 1.
  EXPECT_EQ(rs.Fields("Sequence").Value(), Variant(2));
  // Assignments to fields belong between Edit and Update, which writes them together.
  rs.Edit();
  rs.Fields("Year") = Variant();
  rs.Fields("Notes") = "";
  rs.Update();
  // The edited record is still the current one after Update.
  EXPECT_EQ(rs.Fields("Year").Value(), Variant());
  rs.Seek("=", {"Mozart", "Requiem", 2});
  EXPECT_EQ(rs.Fields("Notes").Value(), Variant(""));
  // Sequence 1 would turn this key into Mozart/Requiem/1, which equals the existing
  // mozart/Requiem/1 when case is ignored. The comma operator runs the three calls from left to
  // right.
  EXPECT_EQ(ErrorOf([&] { rs.Edit(), rs.Fields("Sequence") = 1, rs.Update(); }), errDuplicateKey);
  // Drops the refused edit, so that the record set can be used further.
  rs.CancelUpdate();

  struct Statement {
    const char* text;
    int error;
  };
  // The order matters: the one accepted statement stands last because it empties Works. An error
  // of 0 means that Execute raised nothing.
  const Statement statements[] = {
      {"DELETE * FROM Nowhere", errNoSuchTable},
      {"DELETE FROM Works", errInvalidStatement},
      {"DELETE * FROM Works WHERE 1=1", errInvalidStatement},
      {"DELETE * FROM Works; DROP TABLE Score", errInvalidStatement},
      {"DROP TABLE Works", errInvalidStatement},
      {"  delete  *  from  [works] ; ", 0},
  };
  for (const Statement& s : statements) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(ErrorOf([&] { db.Execute(s.text, dbFailOnError); }), s.error);
  }
  // This record set was opened before the deletion and must still count what the table holds now.
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_EQ(db.TableNames(), (std::vector<std::string>{"Works", "Score"}));
}

TEST_F(Records, AppendingAColumn) {
  TableDef td = db.TableDefs("Works");
  // CreateField only makes a definition. Size and AllowZeroLength are set on it first, and Append
  // then adds the column to the table.
  FieldDef location = td.CreateField("Location", dbText);
  location.Size = 20;
  location.AllowZeroLength = true;
  td.Fields().Append(location);
  // Column names are compared without regard to case, so location collides with the Location just
  // appended.
  EXPECT_EQ(ErrorOf([&] { td.Fields().Append(td.CreateField("location", dbText)); }), errColumnDefinedTwice);
  EXPECT_EQ(ErrorOf([&] { td.Fields().Append(td.CreateField("Bad.Name", dbText)); }), errInvalidName);
  // A table missing from TableDefs is reported with errNoSuchColumn, whereas Execute on an unknown
  // table gives errNoSuchTable.
  EXPECT_EQ(ErrorOf([&] { db.TableDefs("Nowhere"); }), errNoSuchColumn);
  // Closing and reopening makes the checks below read the column's properties from the file, not
  // from the objects that created it.
  db.Close();

  Database again = engine.OpenHostDatabase(dir / "works.mdb");
  Recordset rs = again.OpenTable("Works");
  Field f = rs.Fields("Location");
  EXPECT_EQ(f.Size(), 20);
  EXPECT_TRUE(f.AllowZeroLength());
  EXPECT_EQ(f.Value(), Variant());  // existing records hold Null
  rs.Edit();
  // 21 characters are one more than the column's Size of 20. The assignment itself is refused,
  // before any Update.
  EXPECT_EQ(ErrorOf([&] { rs.Fields("Location") = std::string(21, 'x'); }), errTextTooLong);
}

TEST(DaoMachine, OpensByWindowsPath) {
  testsupport::TempDir dir;
  kernel::MachineOptions options;
  // The prefix folder does not exist yet, so Open has to be allowed to create it.
  options.createIfMissing = true;
  kernel::Machine machine = kernel::Machine::Open(dir.Path() / "prefix", options);
  DBEngine engine(machine);
  EXPECT_EQ(ErrorOf([&] { engine.OpenDatabase("C:\\Melodora\\melodora.mdo"); }), errFileNotFound);
  Database made = engine.CreateDatabase("C:\\windows\\Catalogue.mdb");
  made.CreateTable(testing::WorksDesign());
  made.Close();
  Database db = engine.OpenDatabase("c:\\WINDOWS\\catalogue.MDB");  // names without regard to case
  EXPECT_EQ(db.TableNames(), std::vector<std::string>{"Works"});
}

}  // namespace
}  // namespace platform::dao
