// The installer's side of the installation log: one operation per support-library routine, each result checked by
// CheckLogResult, which turns any failure of the logging machinery into the end of the installation.
//
// Every subsystem logs its changes, so the operations are declared here; they are defined in log/LogActions.cpp.
// One cycle is wanted: a failure of the log is reported in a message box (common/MessageBoxes.h), and the error
// and warning boxes write their text and answer into the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

struct Setup;

// A value enclosed in double quotes, unescaped, as action data texts are written.
std::string Q(std::string_view strValue);
// Q(first) + ", " + Q(second).
std::string Q2(std::string_view strFirst, std::string_view strSecond);

void NewLogAction(Setup& setup, std::string_view strKey, std::string_view strData);
void CommitLogAction(Setup& setup);
void AbortLogAction(Setup& setup);
void AddLogActionNote(Setup& setup, std::string_view strNote);
void ChangeLogActionKey(Setup& setup, std::string_view strKey);
void WriteLogNote(Setup& setup, std::string_view strNote);
void WriteLogWarning(Setup& setup, std::string_view strText);
void WriteLogError(Setup& setup, std::string_view strText);
void StartLogging(Setup& setup, std::string_view strLogFile);
void StopLogging(Setup& setup);
bool fInLogAction(Setup& setup);
void CheckLogResult(Setup& setup, std::int32_t lngResult, int intSeverity);

}  // namespace common
