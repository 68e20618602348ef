#include "dbconvert/ConvertTables.h"

#include <string>
#include <vector>

#include "common/ProgressBar.h"
#include "common/Setup.h"
#include "dbconvert/DBForms.h"
#include "dbconvert/Databases.h"
#include "dbconvert/RecordCopies.h"
#include "platform/base/RuntimeError.h"
#include "platform/dao/Dao.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"

namespace dbconvert {

namespace dao = platform::dao;
namespace tk = platform::toolkit;

namespace {

// One step of the conversion. iTable is the position of both tables in the lists the databases were opened with.
struct ConversionStep {
  int iTable;
  const char* strInitCaption;  // null: the new table keeps what it holds
  const char* strInitStatement;
  const char* strCaption;
  std::vector<const char*> keyColumns;  // read from the old record, in the new index's order
  const RecordCopy* copy;
};

const ConversionStep kSteps[kConversionSteps] = {
    {1, "Initializing Artists...", "DELETE * FROM Artists", "Artists:", {"ArtistName"}, &CopyArtistsRecord},
    {2, nullptr, nullptr, "Artist Notes:", {"ArtistName", "Title"}, &CopyArtistNotesRecord},
    {4, "Initializing Composers...", "DELETE * FROM Composers", "Composers:", {"ComposerName"}, &CopyComposersRecord},
    {3, nullptr, nullptr, "Composer Notes:", {"Composer", "Title"}, &CopyComposerNotesRecord},
    {5, "Initializing Instruments...", "DELETE * FROM Instruments", "Instruments:", {"Name"}, &CopyInstrumentsRecord},
    {6, "Initializing Labels...", "DELETE * FROM Labels", "Labels:", {"LabelName"}, &CopyLabelsRecord},
    {7,
     "Initializing Movements...",
     "DELETE * FROM Movements",
     "Movements:",
     {"Composer", "WorkTitle", "Sequence"},
     &CopyMovementsRecord},
    {8, nullptr, nullptr, "Recording Artists:", {"Label", "ID", "Seq"}, &CopyRecordingArtistsRecord},
    {9,
     nullptr,
     nullptr,
     "Recording Artists - Selections :",
     {"Label", "ID", "Seq"},
     &CopyRecordingArtistSelectionsRecord},
    {10,
     "Initializing Recording Media...",
     "DELETE * FROM RecordingMedia",
     "Recording Media :",
     {"Media"},
     &CopyRecordingMediaRecord},
    {11,
     nullptr,
     nullptr,
     "Recording Movements :",
     {"Label", "ID", "WorkSequence", "RecMvtSeq"},
     &CopyRecordingMvtTimesRecord},
    {12, nullptr, nullptr, "Recording Notes :", {"Label", "ID", "Title"}, &CopyRecordingNotesRecord},
    {13, nullptr, nullptr, "Recordings :", {"Label", "ID"}, &CopyRecordingsRecord},
    {14, nullptr, nullptr, "Recording Selections :", {"Label", "ID", "WorkSequence"}, &CopyRecordingSelectionsRecord},
    {15,
     "Initializing Composition Notes...",
     "DELETE * FROM WorkNotes",
     "Composition Notes :",
     {"Composer", "WorkTitle", "Title"},
     &CopyWorkNotesRecord},
    {16,
     "Initializing Compositions...",
     "DELETE * FROM Works",
     "Compositions :",
     {"Composer", "Title"},
     &CopyWorksRecord},
    {17,
     "Initializing Composition Scores...",
     "DELETE * FROM WorkScore",
     "Composition Scores :",
     {"Composer", "WorkTitle", "Instrument", "Role"},
     &CopyWorkScoreRecord},
    {18,
     "Initializing Composition Standard Scores...",
     "DELETE * FROM GenreStandardScores",
     "Composition Standard Scores :",
     {"Type", "Instrument", "Role"},
     &CopyGenreStandardScoresRecord},
    {19,
     "Initializing Composition Genres...",
     "DELETE * FROM Genres",
     "Composition Genres :",
     {"Type"},
     &CopyGenresRecord},
};

constexpr int kVersionTable = 0;
constexpr const char* kPrimaryKey = "PrimaryKey";

// The columns of one step, looked up by name once, when the step's first record is handled: a column missing
// in either table is then the engine's error at that point, as it would be at the assignment.
struct StepColumns {
  std::vector<dao::Field> keys;
  std::vector<dao::Variant> keyValues;
  std::vector<std::pair<dao::Field, dao::Field>> copies;  // (new, old)
};

StepColumns BindColumns(const ConversionStep& step, dao::Recordset& rsOld, dao::Recordset& rsNew) {
  StepColumns cols;
  for (const char* name : step.keyColumns) cols.keys.push_back(rsOld.Fields(name));
  cols.keyValues.resize(cols.keys.size());
  for (const ColumnCopy& c : step.copy->columns)
    cols.copies.emplace_back(rsNew.Fields(c.strNew), rsOld.Fields(c.strOld));
  return cols;
}

// The steps proper; false after a Cancel. Errors are thrown to the caller.
bool RunSteps(common::Setup& setup) {
  common::ConversionState& c = setup.conversion;
  DBProgressForm& frm = setup.dbForms->frmDBProgress;

  for (int i = 0; i < common::kCatalogueTables; ++i) {
    if (i != kVersionTable) c.rsNew[i].Index(kPrimaryKey);
  }
  for (int i = 0; i < common::kCatalogueTables; ++i) {
    if (i != kVersionTable) c.rsOld[i].Index(kPrimaryKey);
  }

  for (int intStep = 1; intStep <= kConversionSteps; ++intStep) {
    const ConversionStep& step = kSteps[intStep - 1];
    dao::Recordset& rsOld = c.rsOld[step.iTable];
    dao::Recordset& rsNew = c.rsNew[step.iTable];
    if (step.strInitCaption) {
      frm.lblConvert2.SetCaption(step.strInitCaption);
      c.dbNew.Execute(step.strInitStatement, dao::dbFailOnError);
    }
    frm.lblConvert2.SetCaption(step.strCaption);
    if (intStep == 1) frm.Label2.SetCaption("of");

    if (!(rsOld.Bof() && rsOld.Eof())) {
      rsOld.MoveLast();
      frm.lblTotalRecCount.SetCaption(std::to_string(rsOld.RecordCount()));
      rsOld.MoveFirst();
      long lngCount = 0;
      StepColumns cols;
      while (!rsOld.Eof()) {
        ++lngCount;
        frm.lblCurRecCount.SetCaption(std::to_string(lngCount));
        if (lngCount == 1) cols = BindColumns(step, rsOld, rsNew);
        for (std::size_t k = 0; k < cols.keys.size(); ++k) cols.keyValues[k] = cols.keys[k].Value();
        rsNew.Seek("=", cols.keyValues);
        if (rsNew.NoMatch()) {
          rsNew.AddNew();
          for (auto& [fldNew, fldOld] : cols.copies) fldNew = fldOld;
          rsNew.Update();
        }
        if (c.fCancelConversion) return false;
        setup.toolkit.DoEvents();
        rsOld.MoveNext();
      }
    }
    common::UpdateProgress(setup, frm.picStatus, static_cast<float>(intStep) / kConversionSteps);
  }

  dao::Recordset& rsOldVersion = c.rsOld[kVersionTable];
  dao::Recordset& rsNewVersion = c.rsNew[kVersionTable];
  rsOldVersion.MoveFirst();
  rsNewVersion.MoveFirst();
  rsNewVersion.Edit();
  rsNewVersion.Fields("VersionNumber") = 1.1;
  rsNewVersion.Fields("DBName") = rsOldVersion.Fields("DBName");
  rsNewVersion.Fields("LastCompactSize") = rsOldVersion.Fields("LastCompactSize");
  rsNewVersion.Update();
  return true;
}

void RollBack(common::Setup& setup) {
  dao::DBEngine& engine = setup.conversion.engine;
  if (engine.TransactionLevel() == 0) return;
  try {
    engine.Rollback();
  } catch (const dao::EngineError&) {
    // What the run did is undone with the connection at the latest; the failure shown is the one that stopped it.
  }
}

}  // namespace

bool ConvertTables(common::Setup& setup) {
  common::ConversionState& c = setup.conversion;
  int intError = 0;
  std::string strError;
  try {
    c.engine.BeginTrans();
    if (!RunSteps(setup)) {
      RollBack(setup);
      return false;
    }
    c.engine.CommitTrans();
  } catch (const dao::EngineError& e) {
    intError = e.Number();
    strError = e.Description();
  } catch (const platform::RuntimeError& e) {
    intError = e.Number();
    strError = e.Description();
  } catch (...) {
    // Leaving the installation from the progress window's close box: nothing of the run may stay behind.
    RollBack(setup);
    throw;
  }
  if (intError != 0) {
    setup.toolkit.MsgBox(EngineErrorText(intError, strError), tk::MB_OK);
    RollBack(setup);
    return false;
  }
  common::UpdateProgress(setup, setup.dbForms->frmDBProgress.picStatus, 1, true);
  // The window gets its turn while the full bar is up, or it would still show the last step's 99 % when the
  // installer moves on. A Cancel taken in now comes too late: the flag is cleared below.
  setup.toolkit.DoEvents();
  c.fCancelConversion = false;
  return true;
}

}  // namespace dbconvert
