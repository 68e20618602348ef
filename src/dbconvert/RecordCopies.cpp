/*
 * Holds the column lists of the conversion as constant data; nothing is executed here. Each array
 * pairs old column names with new ones, and each exported RecordCopy joins a procedure name to a
 * span over one array. The span does not own its pairs, so the arrays must keep static storage.
 * Its length follows the array, so adding or removing a pair needs no other change here.
 */
#include "dbconvert/RecordCopies.h"

namespace dbconvert {

namespace {

// The first name of a pair belongs to the old table, the second to the new one, even where both
// read the same. They are plain strings, so the compiler cannot catch a misspelt column.
constexpr ColumnCopy kArtistsRecord[] = {
    {"ArtistName", "ArtistName"}, {"ShortName", "ShortName"},     {"BornCity", "BornCity"},
    {"BornState", "BornState"},   {"BornCountry", "BornCountry"}, {"BornMo", "BornMo"},
    {"BornDay", "BornDay"},       {"BornYr", "BornYr"},           {"DiedMo", "DiedMo"},
    {"DiedDay", "DiedDay"},       {"DiedYr", "DiedYr"},           {"Nationality", "Nationality"}};
constexpr ColumnCopy kArtistNotesRecord[] = {{"ArtistName", "ArtistName"}, {"Title", "Title"}, {"Notes", "Notes"}};
// Apart from the leading ComposerName, the eleven other pairs are those of kArtistsRecord, in the
// same order.
constexpr ColumnCopy kComposersRecord[] = {
    {"ComposerName", "ComposerName"}, {"ShortName", "ShortName"},     {"BornCity", "BornCity"},
    {"BornState", "BornState"},       {"BornCountry", "BornCountry"}, {"BornMo", "BornMo"},
    {"BornDay", "BornDay"},           {"BornYr", "BornYr"},           {"DiedMo", "DiedMo"},
    {"DiedDay", "DiedDay"},           {"DiedYr", "DiedYr"},           {"Nationality", "Nationality"}};
// The column is called Composer here but ComposerName in kComposersRecord; each list has to follow
// its own table's spelling.
constexpr ColumnCopy kComposerNotesRecord[] = {{"Composer", "Composer"}, {"Title", "Title"}, {"Notes", "Notes"}};
constexpr ColumnCopy kInstrumentsRecord[] = {{"Name", "Name"}};
// LabelName is this table's spelling; the recording lists below use Label.
constexpr ColumnCopy kLabelsRecord[] = {{"LabelName", "LabelName"}, {"RecordCo", "RecordCo"}};
// The work's title is WorkTitle here, as in the work notes and work score lists, while
// kWorksRecord calls its own column Title.
constexpr ColumnCopy kMovementsRecord[] = {
    {"Composer", "Composer"},     {"WorkTitle", "WorkTitle"}, {"Sequence", "Sequence"}, {"Level", "Level"},
    {"Designator", "Designator"}, {"Title1", "Title1"},       {"Title2", "Title2"}};
constexpr ColumnCopy kRecordingArtistsRecord[] = {
    {"Label", "Label"},           {"ID", "ID"},     {"ArtistName", "ArtistName"},
    {"Instrument", "Instrument"}, {"Role", "Role"}, {"Seq", "Seq"}};
// WorkSequence and Seq are two separate columns, and both are carried over.
constexpr ColumnCopy kRecordingArtistSelectionsRecord[] = {{"Label", "Label"},
                                                           {"ID", "ID"},
                                                           {"ArtistName", "ArtistName"},
                                                           {"Instrument", "Instrument"},
                                                           {"WorkSequence", "WorkSequence"},
                                                           {"Composer", "Composer"},
                                                           {"Seq", "Seq"},
                                                           {"Title", "Title"}};
constexpr ColumnCopy kRecordingMediaRecord[] = {{"Media", "Media"}};
// WorkSequence, RecMvtSeq and MvtSequence are copied as they stand, so the old numbering is kept
// and no record is renumbered.
constexpr ColumnCopy kRecordingMvtTimesRecord[] = {{"Label", "Label"},
                                                   {"ID", "ID"},
                                                   {"WorkSequence", "WorkSequence"},
                                                   {"RecMvtSeq", "RecMvtSeq"},
                                                   {"MvtSequence", "MvtSequence"},
                                                   {"Indent", "Indent"},
                                                   {"Time", "Time"}};
constexpr ColumnCopy kRecordingNotesRecord[] = {
    {"Label", "Label"}, {"ID", "ID"}, {"Title", "Title"}, {"Notes", "Notes"}};
// The question marks are part of the column names. The Location column that UpgradeDatabaseVersion
// can add to Recordings is not listed, so this copy writes nothing to it.
constexpr ColumnCopy kRecordingsRecord[] = {{"Label", "Label"},         {"ID", "ID"},
                                            {"Title", "Title"},         {"Media", "Media"},
                                            {"NumUnits", "NumUnits"},   {"TotalTime", "TotalTime"},
                                            {"SPARS", "SPARS"},         {"Mono?", "Mono?"},
                                            {"Owned?", "Owned?"},       {"Reissue?", "Reissue?"},
                                            {"Price", "Price"},         {"Year", "Year"},
                                            {"RateSound", "RateSound"}, {"RatePerformance", "RatePerformance"}};
// Location here is a column of RecordingSelections, distinct from the one UpgradeDatabaseVersion
// adds to Recordings.
constexpr ColumnCopy kRecordingSelectionsRecord[] = {{"Label", "Label"},
                                                     {"ID", "ID"},
                                                     {"WorkSequence", "WorkSequence"},
                                                     {"Composer", "Composer"},
                                                     {"Title", "Title"},
                                                     {"Time", "Time"},
                                                     {"Venue", "Venue"},
                                                     {"Location", "Location"},
                                                     {"YearRecorded", "YearRecorded"}};
// WorkTitle and Title are different columns of the same record, so the two pairs must not be
// merged or crossed.
constexpr ColumnCopy kWorkNotesRecord[] = {
    {"Composer", "Composer"}, {"WorkTitle", "WorkTitle"}, {"Title", "Title"}, {"Notes", "Notes"}};
// Type becomes Genre in name only; the value is passed on as it is. The same rename in
// kGenresRecord and kGenreStandardScoresRecord keeps the genre values of the three tables alike.
// The hyphen in Sub-Title belongs to the column name.
constexpr ColumnCopy kWorksRecord[] = {{"Composer", "Composer"},
                                       {"Title", "Title"},
                                       {"Sub-Title", "Sub-Title"},
                                       {"Identifier", "Identifier"},
                                       {"Type", "Genre"},
                                       {"Key", "Key"},
                                       {"ComposeStart", "ComposeStart"},
                                       {"ComposeEnd", "ComposeEnd"},
                                       {"PublishedYear", "PublishedYear"}};
constexpr ColumnCopy kWorkScoreRecord[] = {
    {"Composer", "Composer"}, {"WorkTitle", "WorkTitle"}, {"Instrument", "Instrument"}, {"Role", "Role"}};
// Read from WorkScoreTemplates, the old table paired with GenreStandardScores in the table name
// lists, so Type must stay on the old side.
constexpr ColumnCopy kGenreStandardScoresRecord[] = {{"Type", "Genre"}, {"Instrument", "Instrument"}, {"Role", "Role"}};
constexpr ColumnCopy kGenresRecord[] = {{"Type", "Genre"}};

}  // namespace

// The extern declarations in the header give these constants external linkage; without them a
// const at namespace scope would be private to this source. Every array has the same element type,
// so pairing a name with the wrong list would still compile.
const RecordCopy CopyArtistsRecord = {"CopyArtistsRecord", kArtistsRecord};
const RecordCopy CopyArtistNotesRecord = {"CopyArtistNotesRecord", kArtistNotesRecord};
// Composers comes before its notes here, but after them in kNewTableNames, so the position of a
// copy in this sequence cannot serve as a table index.
const RecordCopy CopyComposersRecord = {"CopyComposersRecord", kComposersRecord};
const RecordCopy CopyComposerNotesRecord = {"CopyComposerNotesRecord", kComposerNotesRecord};
const RecordCopy CopyInstrumentsRecord = {"CopyInstrumentsRecord", kInstrumentsRecord};
const RecordCopy CopyLabelsRecord = {"CopyLabelsRecord", kLabelsRecord};
const RecordCopy CopyMovementsRecord = {"CopyMovementsRecord", kMovementsRecord};
const RecordCopy CopyRecordingArtistsRecord = {"CopyRecordingArtistsRecord", kRecordingArtistsRecord};
const RecordCopy CopyRecordingArtistSelectionsRecord = {"CopyRecordingArtistSelectionsRecord",
                                                        kRecordingArtistSelectionsRecord};
const RecordCopy CopyRecordingMediaRecord = {"CopyRecordingMediaRecord", kRecordingMediaRecord};
const RecordCopy CopyRecordingMvtTimesRecord = {"CopyRecordingMvtTimesRecord", kRecordingMvtTimesRecord};
const RecordCopy CopyRecordingNotesRecord = {"CopyRecordingNotesRecord", kRecordingNotesRecord};
const RecordCopy CopyRecordingsRecord = {"CopyRecordingsRecord", kRecordingsRecord};
const RecordCopy CopyRecordingSelectionsRecord = {"CopyRecordingSelectionsRecord", kRecordingSelectionsRecord};
const RecordCopy CopyWorkNotesRecord = {"CopyWorkNotesRecord", kWorkNotesRecord};
const RecordCopy CopyWorksRecord = {"CopyWorksRecord", kWorksRecord};
const RecordCopy CopyWorkScoreRecord = {"CopyWorkScoreRecord", kWorkScoreRecord};
const RecordCopy CopyGenreStandardScoresRecord = {"CopyGenreStandardScoresRecord", kGenreStandardScoresRecord};
// The last of 19 copies, the number in kConversionSteps. The table name lists have 20 entries
// because they also hold DBVersion, which has no column list here.
const RecordCopy CopyGenresRecord = {"CopyGenresRecord", kGenresRecord};

}  // namespace dbconvert
