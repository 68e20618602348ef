// The record copies of the table conversion: for every new table, the columns written from the current old
// record into the record AddNew has started, in order, with the three that change their name (Type → Genre).
// Values pass unchanged as variants; whatever conversion the new column needs is the engine's, and a value it
// cannot take is the engine's error.
#pragma once

#include <span>

namespace dbconvert {

// One column written: the old table's name for it and the new table's.
struct ColumnCopy {
  const char* strOld;
  const char* strNew;
};

// One record-copy procedure, by its name, as data.
struct RecordCopy {
  const char* strName;
  std::span<const ColumnCopy> columns;
};

extern const RecordCopy CopyArtistsRecord;
extern const RecordCopy CopyArtistNotesRecord;
extern const RecordCopy CopyComposersRecord;
extern const RecordCopy CopyComposerNotesRecord;
extern const RecordCopy CopyInstrumentsRecord;
extern const RecordCopy CopyLabelsRecord;
extern const RecordCopy CopyMovementsRecord;
extern const RecordCopy CopyRecordingArtistsRecord;
extern const RecordCopy CopyRecordingArtistSelectionsRecord;
extern const RecordCopy CopyRecordingMediaRecord;
extern const RecordCopy CopyRecordingMvtTimesRecord;
extern const RecordCopy CopyRecordingNotesRecord;
extern const RecordCopy CopyRecordingsRecord;
extern const RecordCopy CopyRecordingSelectionsRecord;
extern const RecordCopy CopyWorkNotesRecord;
extern const RecordCopy CopyWorksRecord;
extern const RecordCopy CopyWorkScoreRecord;
extern const RecordCopy CopyGenreStandardScoresRecord;
extern const RecordCopy CopyGenresRecord;

}  // namespace dbconvert
