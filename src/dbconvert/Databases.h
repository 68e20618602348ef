// The old catalogue database (melodora.mdo) and the new one (Melodora32.mdb): opening both with their 20 tables,
// the whole conversion, closing, and the schema upgrade an existing installation receives.
//
// Nothing here writes to a file: opening and closing only read, and every change of the conversion happens inside
// the one transaction of ConvertTables, so a failed open or a rolled-back run leaves both files as they were.
// Database errors are shown in plain message boxes (not logged) built here.
#pragma once

#include <string>
#include <string_view>

namespace common {
struct Setup;
}
namespace platform::dao {
class EngineError;
}

namespace dbconvert {

// The tables in the order they are opened; position i of one list is paired with position i of the other.
extern const char* const kOldTableNames[20];
extern const char* const kNewTableNames[20];

// The whole conversion: yes only when every table was converted and committed.
bool ConvertDatabase(common::Setup& setup);
bool OpenNewDatabase(common::Setup& setup);
bool OpenOldDatabase(common::Setup& setup, std::string_view strDatabasePath);
void CloseNewDatabase(common::Setup& setup);
void CloseOldDatabase(common::Setup& setup);

// Gives a database at format 1.1 or below the column Location of Recordings and stamps it 1.2. Its errors are
// run-time errors for the caller's handler.
void UpgradeDatabaseVersion(common::Setup& setup);

// "Error number N : " LF LF, the engine's text and a blank.
std::string EngineErrorText(int number, std::string_view description);

}  // namespace dbconvert
