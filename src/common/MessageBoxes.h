// The message boxes through which questions and errors reach the user. ShowErrorMessage and ShowWarningMessage
// also record the text and the user's answer in the installation log (common/LogActions.h), whose own failures
// are in turn reported through ShowErrorMessage: the one cycle between two modules, which the behaviour wants.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

struct Setup;

std::int16_t ShowMessage(Setup& setup, std::string_view strText, int intStyle, std::string_view strTitle);
// intLogKind 2 logs a warning; 1 (or anything else) an error.
std::int16_t ShowErrorMessage(Setup& setup, std::string_view strText, int intStyle, std::string_view strTitle,
                              int intLogKind = 1);
std::int16_t ShowWarningMessage(Setup& setup, std::string_view strText, int intStyle, std::string_view strTitle);

// Loads the message caption as the first use of the message table. When the table cannot be read the user is told
// and the installation ends with exit code 5.
void InitStringResources(Setup& setup);

}  // namespace common
