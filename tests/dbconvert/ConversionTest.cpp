// The catalogue conversion against real database files in a prefix: an old catalogue in C:\melodora\ and the
// distribution's empty database in the application directory. Every failure is checked to leave both files
// exactly as they were, byte for byte.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "common/Setup.h"
#include "dbconvert/ConvertTables.h"
#include "dbconvert/DBForms.h"
#include "dbconvert/Databases.h"
#include "platform/base/RuntimeError.h"
#include "platform/dao/Dao.h"
#include "platform/dao/Schema.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/SetupHarness.h"

namespace dbconvert {
namespace {

namespace dao = platform::dao;
namespace fs = std::filesystem;
namespace tk = platform::toolkit;

constexpr const char* kOldDir = "C:\\melodora\\";
constexpr const char* kOldPath = "C:\\melodora\\melodora.mdo";
constexpr const char* kAppDir = "C:\\Program Files\\Melodora32\\";
// Sits directly in kAppDir: the upgrade tests set only the directory and expect this path to be
// worked out from it.
constexpr const char* kNewPath = "C:\\Program Files\\Melodora32\\Melodora32.mdb";

using testsupport::SourceDir;

// Read from the source tree, so these tests follow changes to the distribution's schema. It
// carries records as well as tables: the row of DBVersion comes from there.
dao::Schema NewSchema() {
  return dao::ParseSchema(testsupport::ReadFile(SourceDir() / "media/catalogue/Melodora32.schema"));
}
dao::Schema OldSchema() { return dao::ParseSchema(catalogue::OldSchemaText()); }

// The database and engine are locals, gone on return, so callers can read the file's bytes or cut
// it short with no connection from here left open.
void Build(const fs::path& host, const dao::Schema& schema) {
  fs::create_directories(host.parent_path());
  dao::DBEngine engine;
  dao::Database db = engine.CreateHostDatabase(host);
  dao::BuildDatabase(engine, db, schema);
}

// Runs something on a database file through an engine of its own (as another program would).
void WithDatabase(const fs::path& host, const std::function<void(dao::DBEngine&, dao::Database&)>& f) {
  dao::DBEngine engine;
  dao::Database db = engine.OpenHostDatabase(host);
  f(engine, db);
}

// Sets only the columns named in values; the rest stay as AddNew leaves them, which is how tests
// get a Null, such as a Works record without Type. The map is ordered by name, so columns are set
// in that order and not in the order a test lists them.
void AddRecord(const fs::path& host, const std::string& table, const std::map<std::string, dao::Variant>& values) {
  WithDatabase(host, [&](dao::DBEngine&, dao::Database& db) {
    dao::Recordset rs = db.OpenTable(table);
    rs.AddNew();
    for (const auto& [name, v] : values) rs.Fields(name) = v;
    rs.Update();
  });
}

long Count(const fs::path& host, const std::string& table) {
  long n = 0;
  WithDatabase(host, [&](dao::DBEngine&, dao::Database& db) { n = db.OpenTable(table).RecordCount(); });
  return n;
}

// Holds one prefix with the distribution's database already built. A test makes the old catalogue,
// adds its records, sets onYield if it wants to act during the run, and then calls Convert; the
// yield hook fills yields, captions and barAtLastYield meanwhile.
class ConversionTest : public ::testing::Test {
 protected:
  ConversionTest() {
    h.setup.strDestinationDir = kAppDir;
    h.setup.strOldDatabasePath = kOldPath;
    h.setup.strNewDatabasePath = kNewPath;
    oldHost = h.Host(kOldPath);
    newHost = h.Host(kNewPath);
    Build(newHost, NewSchema());
    // Every yield of the conversion: what the progress window shows then.
    h.driver.OnEvents([this](tk::UserInput& user) {
      ++yields;
      const std::string caption = Progress().lblConvert2.Caption();
      // Only a change of caption is recorded: three records in one step give one entry. A caption
      // that came back after another would be listed again, so comparing the list checks the order
      // too.
      if (captions.empty() || captions.back() != caption) captions.push_back(caption);
      barAtLastYield = Progress().picStatus.VisibleText();
      // Comes last, so that a test's own action, such as a click on the exit button, follows the
      // recording of this yield.
      if (onYield) onYield(user);
    });
  }

  void MakeOldCatalogue(std::uint64_t records) {
    fs::create_directories(oldHost.parent_path());
    catalogue::OldCatalogueOptions options;
    options.records = records;
    options.writeIni = false;
    catalogue::WriteOldCatalogue(oldHost.parent_path(), options);
  }
  void MakeOldCatalogue(const dao::Schema& schema) { Build(oldHost, schema); }

  DBProgressForm& Progress() { return h.setup.dbForms->frmDBProgress; }

  // Takes the snapshot just before the conversion, after the test's own AddRecord calls, since
  // those change the files too. ExpectUnchanged is meaningful only after this: until then before
  // holds two empty strings.
  bool Convert() {
    Progress().Load();
    ShowDBProgress(h.setup);
    before = {testsupport::ReadFile(oldHost), testsupport::ReadFile(newHost)};
    return ConvertDatabase(h.setup);
  }
  // Both files as they were before Convert.
  void ExpectUnchanged() {
    // Comparing inside EXPECT_TRUE keeps a failure readable, where EXPECT_EQ would print two whole
    // binary files. Byte equality is stricter than equal records: even a rewritten page or header
    // counter counts as a change.
    EXPECT_TRUE(testsupport::ReadFile(oldHost) == before.first) << "the old catalogue changed";
    EXPECT_TRUE(testsupport::ReadFile(newHost) == before.second) << "the new database changed";
  }
  std::string BoxText(std::size_t i = 0) { return i < h.Boxes().size() ? h.Boxes()[i].text : "(no box)"; }

  testsupport::SetupHarness h;
  fs::path oldHost, newHost;
  std::pair<std::string, std::string> before;
  int yields = 0;
  std::vector<std::string> captions;
  std::string barAtLastYield;
  std::function<void(tk::UserInput&)> onYield;
};

TEST_F(ConversionTest, ACatalogueIsCarriedOverWholeWithItsProgressShown) {
  MakeOldCatalogue(400);
  ASSERT_TRUE(Convert()) << BoxText();
  EXPECT_TRUE(h.Boxes().empty());
  long total = 0;
  // The name arrays are used from 1 to 19, one index per step, with the same index naming the old
  // table and its successor. That gives the nineteen captions expected below.
  for (int i = 1; i < 20; ++i) {
    SCOPED_TRACE(kOldTableNames[i]);
    EXPECT_EQ(Count(newHost, kNewTableNames[i]), Count(oldHost, kOldTableNames[i]));
    total += Count(oldHost, kOldTableNames[i]);
  }
  // One turn for the window system per record, and one more with the full bar shown.
  EXPECT_EQ(yields, total + 1);
  EXPECT_EQ(barAtLastYield, "100%");
  // The step captions in order (tables with records show theirs while their records are handled).
  const std::vector<std::string> expected = {"Artists:",
                                             "Artist Notes:",
                                             "Composers:",
                                             "Composer Notes:",
                                             "Instruments:",
                                             "Labels:",
                                             "Movements:",
                                             "Recording Artists:",
                                             "Recording Artists - Selections :",
                                             "Recording Media :",
                                             "Recording Movements :",
                                             "Recording Notes :",
                                             "Recordings :",
                                             "Recording Selections :",
                                             "Composition Notes :",
                                             "Compositions :",
                                             "Composition Scores :",
                                             "Composition Standard Scores :",
                                             "Composition Genres :"};
  // Also shows that the generated catalogue has records in each of the first eighteen tables: an
  // empty one yields nothing and its caption would be missing here. The nineteenth would appear in
  // any case, through the final yield.
  EXPECT_EQ(captions, expected);
  EXPECT_EQ(Progress().Label2.Caption(), "of");
  EXPECT_EQ(Progress().lblCurRecCount.Caption(), Progress().lblTotalRecCount.Caption());
  EXPECT_EQ(Progress().lblTotalRecCount.Caption(), std::to_string(Count(oldHost, "WorkTypes")));
  EXPECT_FALSE(h.setup.conversion.fCancelConversion);
  EXPECT_FALSE(h.setup.conversion.fNewDatabaseOpen);
  EXPECT_FALSE(h.setup.conversion.fOldDatabaseOpen);

  WithDatabase(newHost, [](dao::DBEngine&, dao::Database& db) {
    dao::Recordset v = db.OpenTable("DBVersion");
    // Conversion ends with version 1.1. Raising it to 1.2 is the work of UpgradeDatabaseVersion,
    // tested further down.
    EXPECT_EQ(v.Fields("VersionNumber").Value(), dao::Variant(1.1));
    EXPECT_EQ(v.Fields("DBName").Value(), dao::Variant("Melodora"));
    EXPECT_EQ(v.Fields("LastCompactSize").Value(), dao::Variant(0));
  });
  // Types renamed on the way: the old Works' Type is the new Genre, value for value.
  WithDatabase(oldHost, [&](dao::DBEngine&, dao::Database& oldDb) {
    WithDatabase(newHost, [&](dao::DBEngine&, dao::Database& newDb) {
      dao::Recordset o = oldDb.OpenTable("Works");
      dao::Recordset n = newDb.OpenTable("Works");
      // The two tables are walked in step, so both need the same order: without the index the nth
      // old record need not be the nth new one, and the comparison would pair unrelated works.
      o.Index("PrimaryKey");
      n.Index("PrimaryKey");
      for (; !o.Eof(); o.MoveNext(), n.MoveNext()) {
        ASSERT_FALSE(n.Eof());
        EXPECT_EQ(n.Fields("Genre").Value(), o.Fields("Type").Value());
        EXPECT_EQ(n.Fields("Sub-Title").Value(), o.Fields("Sub-Title").Value());
      }
    });
  });
}

TEST_F(ConversionTest, EmptiedTablesLoseWhatTheyHeldOthersKeepItAndDuplicatesAreCountedButNotCopied) {
  // Two old recordings; the new table (not emptied) already has one of their keys, in other letter case.
  dao::Schema old = OldSchema();
  MakeOldCatalogue(old);
  AddRecord(oldHost, "Recordings", {{"Label", "DG"}, {"ID", "1"}, {"Title", "Old title"}});
  AddRecord(oldHost, "Recordings", {{"Label", "DG"}, {"ID", "2"}, {"Title", "Second"}, {"Mono?", true}});
  // Collides with DG/1 of the old file, because the key comparison ignores case. The different
  // titles tell which of the two records survives.
  AddRecord(newHost, "Recordings", {{"Label", "dg"}, {"ID", "1"}, {"Title", "Kept"}});
  // Artists is emptied first: what the new database held there goes.
  AddRecord(newHost, "Artists", {{"ArtistName", "Somebody"}});
  AddRecord(oldHost, "Artists", {{"ArtistName", "Argerich"}, {"BornYr", 1941}});
  // A Works record without a Type gets a Null Genre.
  AddRecord(oldHost, "Works", {{"Composer", "Bach"}, {"Title", "Mass"}});

  std::vector<std::string> recordingCounts;
  onYield = [&](tk::UserInput&) {
    if (Progress().lblConvert2.Caption() == "Recordings :") {
      recordingCounts.push_back(Progress().lblCurRecCount.Caption() + "/" + Progress().lblTotalRecCount.Caption());
    }
  };
  ASSERT_TRUE(Convert()) << BoxText();
  // DG/1 is the duplicate, yet it takes its turn as 1/2: a skipped record moves the counter and
  // yields like a copied one.
  EXPECT_EQ(recordingCounts, (std::vector<std::string>{"1/2", "2/2"}));
  WithDatabase(newHost, [](dao::DBEngine&, dao::Database& db) {
    dao::Recordset r = db.OpenTable("Recordings");
    r.Index("PrimaryKey");
    // One record kept plus one copied. In key order dg/1 comes first, so Kept is read before the
    // MoveNext and Second after it.
    ASSERT_EQ(r.RecordCount(), 2);
    EXPECT_EQ(r.Fields("Title").Value(), dao::Variant("Kept"));
    r.MoveNext();
    EXPECT_EQ(r.Fields("Title").Value(), dao::Variant("Second"));
    EXPECT_EQ(r.Fields("Mono?").Value(), dao::Variant(true));
    // The old record left this column unset. It has to arrive as Null and not as False.
    EXPECT_TRUE(r.Fields("Owned?").Value().IsNull());
    dao::Recordset a = db.OpenTable("Artists");
    ASSERT_EQ(a.RecordCount(), 1);
    EXPECT_EQ(a.Fields("ArtistName").Value(), dao::Variant("Argerich"));
    EXPECT_EQ(a.Fields("BornYr").Value(), dao::Variant(1941));
    dao::Recordset w = db.OpenTable("Works");
    ASSERT_EQ(w.RecordCount(), 1);
    EXPECT_TRUE(w.Fields("Genre").Value().IsNull());
  });
}

TEST_F(ConversionTest, AnEmptyOldTableShowsItsCaptionKeepsTheCountersAndAdvancesTheBar) {
  MakeOldCatalogue(OldSchema());
  // Only Recordings gets records, so the other eighteen steps have nothing to read. The run yields
  // three times, twice for these records and once at the end, which is why captions holds just two
  // entries.
  AddRecord(oldHost, "Recordings", {{"Label", "DG"}, {"ID", "1"}});
  AddRecord(oldHost, "Recordings", {{"Label", "DG"}, {"ID", "2"}});
  std::vector<std::string> seen;
  // Every caption change of the window, with the counters at that moment.
  Progress().Load();
  ASSERT_TRUE(Convert()) << BoxText();
  // Yields come with records, and once at the end with the last step's caption and the full bar.
  EXPECT_EQ(captions, (std::vector<std::string>{"Recordings :", "Composition Genres :"}));
  EXPECT_EQ(barAtLastYield, "100%");
  // The later steps had no records: the counters still show the recordings', the bar is full.
  EXPECT_EQ(Progress().lblConvert2.Caption(), "Composition Genres :");
  EXPECT_EQ(Progress().lblCurRecCount.Caption(), "2");
  EXPECT_EQ(Progress().lblTotalRecCount.Caption(), "2");
  bool hundred = false;
  for (const tk::DrawOp& op : Progress().picStatus.Drawing()) hundred |= op.text == "100%";
  EXPECT_TRUE(hundred);
}

TEST_F(ConversionTest, CancelIsActedOnAtTheRecordAfterTheYieldAndUndoesEverything) {
  MakeOldCatalogue(400);
  AddRecord(newHost, "Artists", {{"ArtistName", "Somebody"}});  // emptied by step 1, back after the rollback
  // The click comes in the yield after record 5. It takes effect when the next record is handled,
  // by which time the counter already shows 6, so the test needs more than five recordings in the
  // catalogue.
  onYield = [&](tk::UserInput& user) {
    if (Progress().lblConvert2.Caption() == "Recordings :" && Progress().lblCurRecCount.Caption() == "5") {
      user.Click(Progress().cmdExit);
    }
  };
  EXPECT_FALSE(Convert());
  EXPECT_EQ(Progress().lblConvert2.Caption(), "Recordings :");
  EXPECT_EQ(Progress().lblCurRecCount.Caption(), "6");
  EXPECT_TRUE(h.Boxes().empty());  // a cancel says nothing
  // Artists was emptied in step 1 and twelve steps had run before Recordings, so equal bytes mean
  // that the work of all of them was undone.
  ExpectUnchanged();
  EXPECT_FALSE(h.setup.conversion.fNewDatabaseOpen);
}

TEST_F(ConversionTest, CancelAfterTheLastRecordOfTheLastStepHasNoEffect) {
  MakeOldCatalogue(400);
  // Read before the run, as text, since it is compared with the counter's caption. The condition
  // below holds in two yields, because the counter stays at this number for the final one.
  const std::string genres = std::to_string(Count(oldHost, "WorkTypes"));
  // Clicked in the yield after the last record, and again in the one with the full bar after the commit.
  onYield = [&](tk::UserInput& user) {
    if (Progress().lblConvert2.Caption() == "Composition Genres :" && Progress().lblCurRecCount.Caption() == genres) {
      user.Click(Progress().cmdExit);
    }
  };
  EXPECT_TRUE(Convert()) << BoxText();
  EXPECT_FALSE(h.setup.conversion.fCancelConversion);
  EXPECT_EQ(Count(newHost, "Genres"), Count(oldHost, "WorkTypes"));
}

TEST_F(ConversionTest, AnErrorInStep13RollsBackTheTablesTheEarlierStepsEmptied) {
  struct Case {
    const char* name;
    std::function<void(dao::Schema&)> change;
    std::map<std::string, dao::Variant> recording;
    int error;
  };
  const Case cases[] = {
      {"a column the old table lacks",
       [](dao::Schema& s) {
         for (auto& t : s.Tables) {
           // The twelve steps before this one run as usual; the failure comes when Recordings is
           // handled and SPARS cannot be found.
           if (t.Name == "Recordings") std::erase_if(t.Fields, [](auto& f) { return f.Name == "SPARS"; });
         }
       },
       {{"Label", "DG"}, {"ID", "1"}},
       dao::errNoSuchColumn},
      {"a text too long for the new column",
       [](dao::Schema& s) {
         for (auto& t : s.Tables) {
           for (auto& f : t.Fields) {
             // Widened to 50 in the old file alone, so that the 40 digits below fit there. The new
             // column keeps its shipped size, which is below 40, and refuses them.
             if (t.Name == "Recordings" && f.Name == "TotalTime") f.Size = 50;
           }
         }
       },
       {{"Label", "DG"}, {"ID", "1"}, {"TotalTime", std::string(40, '9')}},
       dao::errTextTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A harness per case, because boxes add up within one: the check for exactly one box would
    // fail on the second case.
    testsupport::SetupHarness fresh;
    fresh.setup.strOldDatabasePath = kOldPath;
    fresh.setup.strNewDatabasePath = kNewPath;
    const fs::path o = fresh.Host(kOldPath), n = fresh.Host(kNewPath);
    Build(n, NewSchema());
    dao::Schema old = OldSchema();
    c.change(old);
    Build(o, old);
    AddRecord(o, "Artists", {{"ArtistName", "Argerich"}});
    AddRecord(o, "Recordings", c.recording);
    // Five tables whose steps come before step 13. The row in each gives the rollback something to
    // bring back; without it an emptied table would hold the same records as a restored one.
    for (const char* t : {"Artists", "Composers", "Instruments", "Labels", "RecordingMedia"}) {
      AddRecord(n, t,
                {{t == std::string("Artists")       ? "ArtistName"
                  : t == std::string("Composers")   ? "ComposerName"
                  : t == std::string("Instruments") ? "Name"
                  : t == std::string("Labels")      ? "LabelName"
                                                    : "Media",
                  "held before"}});
    }
    const std::string oldBytes = testsupport::ReadFile(o), newBytes = testsupport::ReadFile(n);
    fresh.setup.dbForms->frmDBProgress.Load();
    EXPECT_FALSE(ConvertDatabase(fresh.setup));
    ASSERT_EQ(fresh.Boxes().size(), 1u);
    const std::string prefix = "Error number " + std::to_string(c.error) + " : \n\n";
    EXPECT_EQ(fresh.Boxes()[0].text.substr(0, prefix.size()), prefix) << fresh.Boxes()[0].text;
    EXPECT_EQ(fresh.Boxes()[0].text.back(), ' ');
    EXPECT_EQ(fresh.Boxes()[0].style, tk::MB_OK);
    EXPECT_EQ(fresh.Boxes()[0].title, "");
    EXPECT_EQ(fresh.setup.dbForms->frmDBProgress.lblConvert2.Caption(), "Recordings :");
    EXPECT_TRUE(testsupport::ReadFile(o) == oldBytes);
    EXPECT_TRUE(testsupport::ReadFile(n) == newBytes) << "the emptied tables were not restored";
  }
}

// Bad old databases: the Part's message, no conversion, both files as they were.
TEST_F(ConversionTest, AnOldDatabaseThatCannotBeOpenedIsReportedAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string text;  // exact, or the start of an "Error number" text
    std::string title;
  };
  // WorkTypes belongs to the last step. If its absence were noticed only there, eighteen steps
  // would have to be undone for the byte comparison to hold.
  auto withoutWorkTypes = [](const fs::path& p) {
    dao::Schema s = OldSchema();
    std::erase_if(s.Tables, [](auto& t) { return t.Name == "WorkTypes"; });
    Build(p, s);
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "Error number 3024 : \n\n", ""},
      {"no database", [](const fs::path& p) { std::ofstream(p) << "Melodora catalogue, version 1\r\n"; },
       "Database is corrupt", "Error!"},
      {"truncated",
       [](const fs::path& p) {
         // Cut to 1000 bytes, the file keeps SQLite's 100-byte header but loses pages that the
         // header counts, so it passes for a database at first sight.
         Build(p, OldSchema());
         fs::resize_file(p, 1000);
       },
       "Database is corrupt", "Error!"},
      {"lacks WorkTypes", withoutWorkTypes, "Error number 3011 : \n\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SetupHarness fresh;
    fresh.setup.strOldDatabasePath = kOldPath;
    fresh.setup.strNewDatabasePath = kNewPath;
    const fs::path o = fresh.Host(kOldPath), n = fresh.Host(kNewPath);
    Build(n, NewSchema());
    fs::create_directories(o.parent_path());
    c.make(o);
    // False for the missing case alone. There are no bytes to read then, and the later check
    // against existed makes sure that the attempt to open the file did not create an empty one.
    const bool existed = fs::exists(o);
    const std::string oldBytes = existed ? testsupport::ReadFile(o) : "", newBytes = testsupport::ReadFile(n);
    EXPECT_FALSE(ConvertDatabase(fresh.setup));
    ASSERT_EQ(fresh.Boxes().size(), 1u);
    EXPECT_EQ(fresh.Boxes()[0].text.substr(0, c.text.size()), c.text) << fresh.Boxes()[0].text;
    EXPECT_EQ(fresh.Boxes()[0].title, c.title);
    EXPECT_EQ(fresh.Boxes()[0].style, tk::MB_OK);
    EXPECT_EQ(fs::exists(o), existed);
    if (existed) {
      EXPECT_TRUE(testsupport::ReadFile(o) == oldBytes);
    }
    EXPECT_TRUE(testsupport::ReadFile(n) == newBytes);
    EXPECT_FALSE(fresh.setup.conversion.fNewDatabaseOpen);
    EXPECT_FALSE(fresh.setup.conversion.fOldDatabaseOpen);
  }
}

TEST_F(ConversionTest, AnOldDatabaseLockedByAnotherProgramIsInUse) {
  MakeOldCatalogue(100);
  sqlite3* other = nullptr;
  // A plain SQLite connection plays the other program. SQLite keeps locks apart by connection, so
  // one within the same process blocks the conversion just as well.
  ASSERT_EQ(sqlite3_open(oldHost.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The result is kept and checked after the lock is released, so that a failing ASSERT cannot
  // leave the test with the connection still open.
  const bool converted = Convert();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(converted);
  ASSERT_EQ(h.Boxes().size(), 1u);
  EXPECT_EQ(h.Boxes()[0].text, "Can't open database: File by that name already in use.");
  EXPECT_EQ(h.Boxes()[0].title, "Error!");
  ExpectUnchanged();
}

TEST_F(ConversionTest, ValuesOfTheOldDatabaseNeverBecomeStatements) {
  // Names and values that would be SQL if they were pasted into a statement.
  MakeOldCatalogue(OldSchema());
  // Closes a quoted value and a bracket, adds a statement of its own and comments out the rest.
  // ShortName tries characters that end quoted names.
  const std::string hostile = "x'); DROP TABLE Artists; --";
  AddRecord(oldHost, "Artists", {{"ArtistName", hostile}, {"ShortName", "\"]`"}});
  ASSERT_TRUE(Convert()) << BoxText();
  WithDatabase(newHost, [&](dao::DBEngine&, dao::Database& db) {
    dao::Recordset a = db.OpenTable("Artists");
    ASSERT_EQ(a.RecordCount(), 1);
    EXPECT_EQ(a.Fields("ArtistName").Value(), dao::Variant(hostile));
    EXPECT_EQ(a.Fields("ShortName").Value(), dao::Variant("\"]`"));
  });
}

TEST(UpgradeDatabaseVersion, OnlyADatabaseAtOrBelow11GainsLocation) {
  // version is a Variant so that the cases can hold a fraction, the whole number 2 and Null side
  // by side. Null does not count as at or below 1.1, so that database stays as it is.
  struct Case {
    const char* name;
    dao::Variant version;
    bool upgraded;
  };
  const Case cases[] = {
      {"1.0", 1.0, true}, {"1.1", 1.1, true}, {"1.2", 1.2, false}, {"2", 2, false}, {"Null", dao::Variant(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SetupHarness h;
    h.setup.strDestinationDir = kAppDir;
    const fs::path n = h.Host(kNewPath);
    Build(n, NewSchema());
    WithDatabase(n, [&](dao::DBEngine&, dao::Database& db) {
      dao::Recordset v = db.OpenTable("DBVersion");
      v.Edit();
      v.Fields("VersionNumber") = c.version;
      v.Update();
    });
    const std::string bytes = testsupport::ReadFile(n);
    UpgradeDatabaseVersion(h.setup);
    EXPECT_EQ(h.setup.strNewDatabasePath, kNewPath);
    if (!c.upgraded) {
      EXPECT_TRUE(testsupport::ReadFile(n) == bytes);
      continue;
    }
    WithDatabase(n, [&](dao::DBEngine&, dao::Database& db) {
      // The upgrade writes 1.2, and the 1.2 case above is left alone, so a second upgrade of the
      // same file changes nothing.
      EXPECT_EQ(db.OpenTable("DBVersion").Fields("VersionNumber").Value(), dao::Variant(1.2));
      dao::TableDef td = db.TableDefs("Recordings");
      const auto& last = td.Fields()[td.Fields().Count() - 1];
      EXPECT_EQ(last.Name, "Location");
      EXPECT_EQ(last.Type, dao::dbText);
      EXPECT_EQ(last.Size, 20);
      EXPECT_TRUE(last.AllowZeroLength);
    });
  }
}

TEST(UpgradeDatabaseVersion, AnEmptyVersionTableIsARunTimeErrorForTheSequence) {
  testsupport::SetupHarness h;
  h.setup.strDestinationDir = kAppDir;
  const fs::path n = h.Host(kNewPath);
  dao::Schema s = NewSchema();
  // Keeps the DBVersion table but takes its row, so there is no current record whose version could
  // be read.
  s.Records.clear();
  Build(n, s);
  const std::string bytes = testsupport::ReadFile(n);
  // The error leaves the function instead of being shown in a box here: the driver's RunStatement
  // turns a RuntimeError into the question whether to retry.
  EXPECT_THROW(UpgradeDatabaseVersion(h.setup), platform::RuntimeError);
  EXPECT_TRUE(testsupport::ReadFile(n) == bytes);
}

}  // namespace
}  // namespace dbconvert
