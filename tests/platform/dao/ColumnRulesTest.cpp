// Every value written goes through the column's rules: type, size, Required and AllowZeroLength.
#include <gtest/gtest.h>

#include "DaoFixture.h"

namespace platform::dao {
namespace {

using testing::Col;
using testing::ErrorOf;

class ColumnRules : public ::testing::Test {
 protected:
  void SetUp() override {
    db = engine.CreateHostDatabase(dir / "rules.mdb");
    db.CreateTable(
        TableDesign{"T",
                    {Col("Name", dbText, 5, true), Col("Short", dbText, 3, false, true), Col("Plain", dbText, 10),
                     Col("Memo", dbMemo), Col("Count", dbInteger), Col("Small", dbByte), Col("Big", dbLong),
                     Col("Real", dbDouble), Col("Flag", dbBoolean), Col("When", dbDate), Col("Money", dbCurrency)},
                    {}});
    rs = db.OpenTable("T");
  }
  testsupport::TempDir dir;
  DBEngine engine;
  Database db;
  Recordset rs;
};

TEST_F(ColumnRules, ValuesAgainstTheRulesOfTheirColumn) {
  struct Case {
    const char* column;
    Variant value;
    int error;       // 0: accepted
    Variant stored;  // what reads back when accepted
  };
  const Case cases[] = {
      {"Name", Variant(), errValueRequired, {}},                    // Required refuses Null
      {"Name", "", errZeroLengthNotAllowed, {}},                    // and an empty text unless AllowZeroLength
      {"Name", "Haydn", 0, "Haydn"},                                // exactly the size
      {"Name", "Brahms", errTextTooLong, {}},                       // one character more
      {"Name", "Dvořá", 0, "Dvořá"},                                // size counts characters, not bytes
      {"Name", 12345, 0, "12345"},                                  // a number becomes its text
      {"Short", "", 0, ""},                                         // AllowZeroLength
      {"Short", Variant(), 0, {}},                                  // not Required: Null stays Null
      {"Plain", "", errZeroLengthNotAllowed, {}},                   // the default refuses empty texts
      {"Memo", std::string(5000, 'x'), 0, std::string(5000, 'x')},  // no size limit
      {"Count", "42", 0, 42},                                       // a text holding a number
      {"Count", " 7 ", 0, 7},                                       // with blanks around it
      {"Count", "forty", errTypeMismatch, {}},                      // a text that holds none
      {"Count", "", errTypeMismatch, {}},
      {"Count", 2.5, 0, 2},  // half to even
      {"Count", 3.5, 0, 4},
      {"Count", 40000, errNumericOverflow, {}},
      {"Count", true, 0, -1},                 // True is -1
      {"Small", -1, errNumericOverflow, {}},  // a byte is 0 to 255
      {"Small", 255, 0, 255},
      {"Big", 3000000000LL, errNumericOverflow, {}},
      {"Big", Variant(), 0, {}},
      {"Real", "1.25", 0, 1.25},
      {"Real", "1,25", errTypeMismatch, {}},
      {"Flag", "Yes", 0, true},
      {"Flag", 0, 0, false},
      {"Flag", "maybe", errTypeMismatch, {}},
      {"When", 36526.5, 0, Date{36526.5}},
      {"When", "noon", errTypeMismatch, {}},
      {"Money", 1.23456, 0, 1.2346},  // four decimal places
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + Describe(c.value));
    rs.AddNew();
    rs.Fields("Name") = "N";
    int error = ErrorOf([&] { rs.Fields(c.column) = c.value; });
    EXPECT_EQ(error, c.error);
    if (error == 0) {
      rs.Update();
      rs.MoveLast();
      EXPECT_EQ(rs.Fields(c.column).Value(), c.stored) << Describe(rs.Fields(c.column).Value());
      db.Execute("DELETE * FROM T", dbFailOnError);
    } else {
      rs.CancelUpdate();
    }
  }
  EXPECT_EQ(rs.RecordCount(), 0);
}

TEST_F(ColumnRules, UpdateChecksRequiredColumnsThatWereNeverWritten) {
  rs.AddNew();
  rs.Fields("Plain") = "x";
  EXPECT_EQ(ErrorOf([&] { rs.Update(); }), errValueRequired);
  EXPECT_EQ(rs.RecordCount(), 0);
}

TEST_F(ColumnRules, UnknownColumnsAndWritesWithoutAnEdit) {
  EXPECT_EQ(ErrorOf([&] { rs.Fields("Nope"); }), errNoSuchColumn);
  EXPECT_EQ(ErrorOf([&] { rs.Fields("Name") = "x"; }), errUpdateWithoutEdit);
  EXPECT_EQ(ErrorOf([&] { rs.Update(); }), errUpdateWithoutEdit);
  EXPECT_EQ(ErrorOf([&] { rs.Fields("name").Value(); }), errNoCurrentRecord);  // names ignore case; table empty
}

TEST_F(ColumnRules, UniqueIndexesRefuseDuplicatesWithoutRegardToCase) {
  Database other = engine.CreateHostDatabase(dir / "keys.mdb");
  other.CreateTable(testing::WorksDesign());
  Recordset works = other.OpenTable("Works");
  testing::AddRecord(works, {{"Composer", "Bach"}, {"Title", "Mass"}, {"Sequence", 1}});
  EXPECT_EQ(ErrorOf([&] {
              testing::AddRecord(works, {{"Composer", "BACH"}, {"Title", "mass"}, {"Sequence", 1}});
            }),
            errDuplicateKey);
  works.CancelUpdate();
  testing::AddRecord(works, {{"Composer", "Bach"}, {"Title", "Mass"}, {"Sequence", 2}});
  EXPECT_EQ(works.RecordCount(), 2);
}

}  // namespace
}  // namespace platform::dao
