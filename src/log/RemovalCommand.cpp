#include "log/RemovalCommand.h"

#include "common/FileNames.h"
#include "common/Setup.h"
#include "platform/base/RuntimeError.h"
#include "platform/kernel/Machine.h"

namespace setuplog {

std::string FormatRemovalCommandLine(std::string_view strRemovalExe, std::string_view strLongLogFile,
                                     std::int16_t intErrCode, std::optional<std::uint32_t> lngWaitProcessId) {
  std::string s = common::QuoteIfNeeded(strRemovalExe);
  s += " -n \"";
  s += strLongLogFile;
  s += "\" ";
  if (intErrCode != 0) {
    s += "-e ";
    s += std::to_string(intErrCode);
    s += " -f";
  }
  if (lngWaitProcessId) {
    // The number is written as the run time prints a positive one: after a blank of its own.
    s += " -w  ";
    s += std::to_string(*lngWaitProcessId);
  }
  return s;
}

std::string BuildRemovalCommandLine(common::Setup& setup, std::string_view strRemovalExe, std::string_view strLogFile,
                                    std::int16_t intErrCode, bool fWait) {
  const std::string strLongLog = common::GetLongPath(setup, strLogFile);
  // A double quote would end the quoted log path early and let the rest pass as options. Windows has no file with
  // one in its name, so such a name found on the host counts as missing.
  if (strLongLog.find('"') != std::string::npos) throw platform::RuntimeError(platform::errFileNotFound);
  std::optional<std::uint32_t> pid;
  if (fWait) pid = setup.machine.GetCurrentProcessId();
  return FormatRemovalCommandLine(strRemovalExe, strLongLog, intErrCode, pid);
}

}  // namespace setuplog
