// The command line that starts the application-removal utility on an installation log: for the uninstall entry
// (no error, no wait) and for the clean-up after a failed installation (an error code, and -w so that the
// utility waits for this process to end).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {
struct Setup;
}

namespace setuplog {

// <utility, quoted if needed> -n "<long form of the log path>" [-e <code> -f][ -w  <process id>]
// The long form needs an existing log: platform::RuntimeError 53 otherwise.
std::string BuildRemovalCommandLine(common::Setup& setup, std::string_view strRemovalExe, std::string_view strLogFile,
                                    std::int16_t intErrCode, bool fWait = false);

// The same line from the long log path and, when waiting, the process id to wait for.
std::string FormatRemovalCommandLine(std::string_view strRemovalExe, std::string_view strLongLogFile,
                                     std::int16_t intErrCode, std::optional<std::uint32_t> lngWaitProcessId);

}  // namespace setuplog
