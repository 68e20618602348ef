// The installer's side of the installation log: one operation per support-library routine, each result checked by
// CheckLogResult, which turns any failure of the logging machinery into the end of the installation.
// (The namespace is setuplog: a namespace called log would collide with the C library's log().)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {
struct Setup;
}

namespace setuplog {

// A value enclosed in double quotes, unescaped, as action data texts are written.
std::string Q(std::string_view strValue);
// Q(first) + ", " + Q(second).
std::string Q2(std::string_view strFirst, std::string_view strSecond);

void NewLogAction(common::Setup& setup, std::string_view strKey, std::string_view strData);
void CommitLogAction(common::Setup& setup);
void AbortLogAction(common::Setup& setup);
void AddLogActionNote(common::Setup& setup, std::string_view strNote);
void ChangeLogActionKey(common::Setup& setup, std::string_view strKey);
void WriteLogNote(common::Setup& setup, std::string_view strNote);
void WriteLogWarning(common::Setup& setup, std::string_view strText);
void WriteLogError(common::Setup& setup, std::string_view strText);
void StartLogging(common::Setup& setup, std::string_view strLogFile);
void StopLogging(common::Setup& setup);
bool fInLogAction(common::Setup& setup);
void CheckLogResult(common::Setup& setup, std::int32_t lngResult, int intSeverity);

}  // namespace setuplog
