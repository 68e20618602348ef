#include "dbconvert/Databases.h"

#include <string>

#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "dbconvert/ConvertTables.h"
#include "platform/base/RuntimeError.h"
#include "platform/dao/Dao.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"

namespace dbconvert {

namespace dao = platform::dao;
namespace tk = platform::toolkit;

const char* const kOldTableNames[20] = {
    "DBVersion",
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
    "WorkScoreTemplates",
    "WorkTypes",
};
const char* const kNewTableNames[20] = {
    "DBVersion",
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
    "Genres",
};

namespace {

constexpr const char* kNewDatabaseName = "Melodora32.mdb";

// What a failed open tells the user. 3191 is no failure here: that table stays unopened.
void ReportOpenError(common::Setup& setup, const dao::EngineError& e) {
  switch (e.Number()) {
    case dao::errInUse:
      setup.toolkit.MsgBox("Can't open database: File by that name already in use.", tk::MB_OK, "Error!");
      break;
    case dao::errDamaged:
      setup.toolkit.MsgBox("Database is corrupt", tk::MB_OK, "Error!");
      break;
    default:
      setup.toolkit.MsgBox(EngineErrorText(e.Number(), e.Description()), tk::MB_OK);
      break;
  }
}

// The one routine behind OpenNewDatabase and OpenOldDatabase.
bool OpenCatalogue(common::Setup& setup, std::string_view strPath, const char* const (&tableNames)[20],
                   dao::Database& db, dao::Recordset (&tables)[20], bool& fOpen) {
  common::ConversionState& c = setup.conversion;
  try {
    db = c.engine.OpenDatabase(strPath);
  } catch (const dao::EngineError& e) {
    ReportOpenError(setup, e);
    return false;
  }
  for (int i = 0; i < common::kCatalogueTables; ++i) {
    try {
      tables[i] = db.OpenTable(tableNames[i]);
    } catch (const dao::EngineError& e) {
      if (e.Number() == dao::errColumnDefinedTwice) continue;
      ReportOpenError(setup, e);
      return false;
    }
  }
  fOpen = true;
  return true;
}

void CloseCatalogue(dao::Database& db, dao::Recordset (&tables)[20], bool& fOpen) {
  if (!fOpen) return;
  // Errors on the way are passed over: a handle that cannot close is released with the engine.
  for (auto& rs : tables) {
    try {
      rs.Close();
    } catch (const dao::EngineError&) {
    }
    rs = dao::Recordset();
  }
  try {
    db.Close();
  } catch (const dao::EngineError&) {
  }
  db = dao::Database();
  fOpen = false;
}

}  // namespace

std::string EngineErrorText(int number, std::string_view description) {
  return "Error number " + std::to_string(number) + " : " + "\n\n" + std::string(description) + " ";
}

bool OpenNewDatabase(common::Setup& setup) {
  common::ConversionState& c = setup.conversion;
  return OpenCatalogue(setup, setup.strNewDatabasePath, kNewTableNames, c.dbNew, c.rsNew, c.fNewDatabaseOpen);
}

bool OpenOldDatabase(common::Setup& setup, std::string_view strDatabasePath) {
  common::ConversionState& c = setup.conversion;
  return OpenCatalogue(setup, strDatabasePath, kOldTableNames, c.dbOld, c.rsOld, c.fOldDatabaseOpen);
}

void CloseNewDatabase(common::Setup& setup) {
  common::ConversionState& c = setup.conversion;
  CloseCatalogue(c.dbNew, c.rsNew, c.fNewDatabaseOpen);
}

void CloseOldDatabase(common::Setup& setup) {
  common::ConversionState& c = setup.conversion;
  CloseCatalogue(c.dbOld, c.rsOld, c.fOldDatabaseOpen);
}

bool ConvertDatabase(common::Setup& setup) {
  if (!OpenNewDatabase(setup)) {
    common::SetBusyCursor(setup, common::kBusyOff);
    return false;
  }
  if (!OpenOldDatabase(setup, setup.strOldDatabasePath)) {
    // The new database is not left open for another program to meet: a retry opens it afresh.
    CloseNewDatabase(setup);
    return false;
  }
  const bool fConverted = ConvertTables(setup);
  CloseNewDatabase(setup);
  CloseOldDatabase(setup);
  return fConverted;
}

void UpgradeDatabaseVersion(common::Setup& setup) {
  setup.strNewDatabasePath = setup.strDestinationDir + kNewDatabaseName;
  dao::DBEngine& engine = setup.conversion.engine;
  try {
    dao::Database db = engine.OpenDatabase(setup.strNewDatabasePath);
    dao::Recordset rsVersion = db.OpenTable("DBVersion");
    rsVersion.MoveFirst();
    const dao::Variant version = rsVersion.Fields("VersionNumber").Value();
    bool fOld = false;
    switch (version.GetKind()) {
      case dao::Variant::Kind::Double:
        fOld = version.AsDouble() <= 1.1;
        break;
      case dao::Variant::Kind::Long:
        fOld = static_cast<double>(version.AsLong()) <= 1.1;
        break;
      default:  // Null (and anything that is no number) is not "at most 1.1"
        break;
    }
    if (!fOld) return;
    // The new column and the new version number go in together, so that a failure between them cannot leave a
    // database that has the column yet asks for it again.
    engine.BeginTrans();
    try {
      dao::TableDef tdRecordings = db.TableDefs("Recordings");
      dao::FieldDef fldLocation = tdRecordings.CreateField("Location", dao::dbText);
      fldLocation.Size = 20;
      fldLocation.AllowZeroLength = true;
      tdRecordings.Fields().Append(fldLocation);
      rsVersion.MoveFirst();
      rsVersion.Edit();
      rsVersion.Fields("VersionNumber") = 1.2;
      rsVersion.Update();
      rsVersion.Close();
      engine.CommitTrans();
    } catch (...) {
      try {
        engine.Rollback();
      } catch (const dao::EngineError&) {
        // The error that stopped the upgrade is the one to report.
      }
      throw;
    }
  } catch (const dao::EngineError& e) {
    throw platform::RuntimeError(e.Number(), e.Description());
  }
}

}  // namespace dbconvert
