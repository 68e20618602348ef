// The distribution's database made at build time, and the old catalogues mkcatalogue writes.
#include <gtest/gtest.h>

#include "Catalogue.h"
#include "DaoFixture.h"
#include "support/Files.h"

namespace platform::dao {
namespace {

using testing::ErrorOf;

// The order counts: the test compares this list with TableNames() as whole vectors, so a table
// added, dropped or moved in the database needs the same change here.
const std::vector<std::string> kNewTables = {"DBVersion",
                                             "Artists",
                                             "ArtistNotes",
                                             "ComposerNotes",
                                             "Composers",
                                             "Instruments",
                                             "Labels",
                                             "Movements",
                                             "RecordingArtists",
                                             "RecordingArtistSelections",
                                             "RecordingMedia",
                                             "RecordingMvtTimes",
                                             "RecordingNotes",
                                             "Recordings",
                                             "RecordingSelections",
                                             "WorkNotes",
                                             "Works",
                                             "WorkScore",
                                             "GenreStandardScores",
                                             "Genres"};

TEST(Catalogues, TheSampleDatabaseIsAtVersionOneOneAndUpgrades) {
  testsupport::TempDir dir;
  // The upgrade below writes to the database, so it works on a copy and leaves the built sample
  // untouched.
  std::filesystem::copy_file(ML_SAMPLE_DATABASE, dir / "Melodora32.mdb");
  DBEngine engine;
  {
    // This handle lives only in the inner block; the file is opened again after it, so the last
    // checks read what was stored.
    Database db = engine.OpenHostDatabase(dir / "Melodora32.mdb");
    std::vector<std::string> names = db.TableNames();
    EXPECT_EQ(names, kNewTables);
    for (const auto& t : names) {
      Recordset rs = db.OpenTable(t);
      // DBVersion holds the version row, so the emptiness check below would fail on it.
      if (t == "DBVersion") continue;
      EXPECT_NO_THROW(rs.Index("PrimaryKey")) << t;
      EXPECT_TRUE(rs.Bof() && rs.Eof()) << t;
    }
    EXPECT_NO_THROW(db.OpenTable("Works").Fields("Genre"));
    EXPECT_NO_THROW(db.OpenTable("Recordings").Fields("Mono?"));
    EXPECT_EQ(ErrorOf([&] { db.OpenTable("Recordings").Fields("Location"); }), errNoSuchColumn);

    // The format upgrade the application's update applies.
    Recordset version = db.OpenTable("DBVersion");
    version.MoveFirst();
    EXPECT_EQ(version.Fields("VersionNumber").Value(), Variant(1.1));
    TableDef td = db.TableDefs("Recordings");
    FieldDef location = td.CreateField("Location", dbText);
    location.Size = 20;
    location.AllowZeroLength = true;
    td.Fields().Append(location);
    // Edit opens the current record for writing and Update stores it; MoveFirst above made the
    // version row current. The row changes in place, which is why the count after reopening is
    // still 1.
    version.Edit();
    version.Fields("VersionNumber") = 1.2;
    version.Update();
    version.Close();
  }
  Database db = engine.OpenHostDatabase(dir / "Melodora32.mdb");
  Recordset version = db.OpenTable("DBVersion");
  EXPECT_EQ(version.Fields("VersionNumber").Value(), Variant(1.2));
  EXPECT_EQ(version.RecordCount(), 1);
  EXPECT_EQ(db.OpenTable("Recordings").Fields("Location").Size(), 20);
}

TEST(Catalogues, AnOldCatalogueHasTheOldTablesAndIsTheSameForTheSameSeed) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  catalogue::OldCatalogueOptions options;
  options.records = 3000;
  options.seed = 7;
  // Both runs write the same file names, so each needs its own directory; a second run into a
  // directory that already holds the database raises errDatabaseExists, as checked below.
  auto summary = catalogue::WriteOldCatalogue(dir / "a", options);
  catalogue::WriteOldCatalogue(dir / "b", options);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both database files.
  EXPECT_TRUE(testsupport::ReadFile(dir / "a" / "melodora.mdo") == testsupport::ReadFile(dir / "b" / "melodora.mdo"));
  EXPECT_EQ(testsupport::ReadFile(dir / "a" / "melodora.ini"), catalogue::OldSettingsText(7));
  EXPECT_EQ(ErrorOf([&] { catalogue::WriteOldCatalogue(dir / "a", options); }), errDatabaseExists);

  DBEngine engine;
  Database db = engine.OpenHostDatabase(dir / "a" / "melodora.mdo");
  std::vector<std::string> names = db.TableNames();
  // Stops here on a wrong count, since names[18] and names[19] would read past the end of a
  // shorter vector.
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names[18], "WorkScoreTemplates");
  EXPECT_EQ(names[19], "WorkTypes");
  long total = 0;
  for (const auto& t : names) {
    Recordset rs = db.OpenTable(t);
    long n = rs.RecordCount();
    // Added before DBVersion is skipped, so its rows count towards the total compared with
    // summary.records.
    total += n;
    EXPECT_GT(n, 0) << t;
    if (t == "DBVersion") continue;
    // A walk along the index must visit as many records as RecordCount reports, so a record left
    // out of the index shows up.
    rs.Index("PrimaryKey");
    long read = 0;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) ++read;
    EXPECT_EQ(read, n) << t;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(total), summary.records);
  // The requested count is a target, not an exact figure: 2970 to 3030 records pass.
  EXPECT_NEAR(static_cast<double>(total), 3000.0, 30.0);
  EXPECT_NO_THROW(db.OpenTable("Works").Fields("Type"));
  EXPECT_EQ(ErrorOf([&] { db.OpenTable("Recordings").Fields("Location"); }), errNoSuchColumn);
}

}  // namespace
}  // namespace platform::dao
