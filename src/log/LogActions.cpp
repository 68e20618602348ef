// Every logging routine's result goes through CheckLogResult: a log that cannot be written means removal could not
// undo the installation, so a failure is the end of it (or, for a mere note, the user's choice). Declared in
// common/, since every subsystem logs.
#include "common/LogActions.h"

#include <string>
#include <vector>

#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/MessageBox.h"

namespace common {

namespace {

constexpr int kSeverityNote = 1;  // the installation may go on if the user agrees
constexpr int kSeverityFatal = 2;

constexpr int kMsgUnexpectedError = 507;
constexpr int kMsgLogError = 2002;
constexpr int kMsgLogWarning = 2003;
constexpr int kMsgDuringAction = 2004;
constexpr int kMsgLogHeaderFirst = 2007;
constexpr int kMsgLogHeaderLast = 2009;

platform::toolkit::Form& BackgroundForm(Setup& setup) { return *setup.windows.frmConductor; }

// The copy progress window, which the installation is quit from when the log fails.
platform::toolkit::Form& CopyForm(Setup& setup) { return *setup.windows.frmCopy; }

// Keeps InLogFailure true while a failure is being reported, also when the report ends the run.
class FailureReport {
 public:
  explicit FailureReport(Setup& setup) : setup_(setup) { setup_.log.InLogFailure = true; }
  ~FailureReport() { setup_.log.InLogFailure = false; }
  FailureReport(const FailureReport&) = delete;
  FailureReport& operator=(const FailureReport&) = delete;

 private:
  Setup& setup_;
};

}  // namespace

std::string Q(std::string_view strValue) {
  std::string s;
  s.reserve(strValue.size() + 2);
  s += '"';
  s += strValue;
  s += '"';
  return s;
}

std::string Q2(std::string_view strFirst, std::string_view strSecond) { return Q(strFirst) + ", " + Q(strSecond); }

void NewLogAction(Setup& setup, std::string_view strKey, std::string_view strData) {
  CheckLogResult(setup, setup.support.NewAction(strKey, strData), kSeverityFatal);
}

void CommitLogAction(Setup& setup) { CheckLogResult(setup, setup.support.CommitAction(), kSeverityFatal); }

void AbortLogAction(Setup& setup) { CheckLogResult(setup, setup.support.AbortAction(), kSeverityFatal); }

void AddLogActionNote(Setup& setup, std::string_view strNote) {
  CheckLogResult(setup, setup.support.AddActionNote(strNote), kSeverityNote);
}

void ChangeLogActionKey(Setup& setup, std::string_view strKey) {
  CheckLogResult(setup, setup.support.ChangeActionKey(strKey), kSeverityFatal);
}

void WriteLogNote(Setup& setup, std::string_view strNote) {
  CheckLogResult(setup, setup.support.LogNote(strNote), kSeverityNote);
}

void WriteLogWarning(Setup& setup, std::string_view strText) {
  const std::string strHeading1 = common::LoadMessageText(kMsgLogWarning);
  const std::string strHeading2 = common::LoadMessageText(kMsgDuringAction);
  CheckLogResult(setup, setup.support.LogWarning(strHeading1, strHeading2, strText), kSeverityFatal);
}

void WriteLogError(Setup& setup, std::string_view strText) {
  const std::string strHeading1 = common::LoadMessageText(kMsgLogError);
  const std::string strHeading2 = common::LoadMessageText(kMsgDuringAction);
  CheckLogResult(setup, setup.support.LogError(strHeading1, strHeading2, strText), kSeverityFatal);
}

void StartLogging(Setup& setup, std::string_view strLogFile) {
  std::vector<std::string> header;
  for (int n = kMsgLogHeaderFirst; n <= kMsgLogHeaderLast; ++n) header.push_back(common::LoadMessageText(n));
  CheckLogResult(setup, setup.support.EnableLogging(strLogFile, header), kSeverityFatal);
}

void StopLogging(Setup& setup) { CheckLogResult(setup, setup.support.DisableLogging(), kSeverityFatal); }

bool fInLogAction(Setup& setup) { return setup.support.fWithinAction() != 0; }

void CheckLogResult(Setup& setup, std::int32_t lngResult, int intSeverity) {
  if (lngResult == 0) return;

  if (setup.log.InLogFailure) {
    // The report of one failure failed again. Logging is turned off without a check of its own (a failure there
    // would come straight back here), so the error box below cannot fail on the log as well.
    setup.support.DisableLogging();
    common::ShowErrorMessage(setup, common::LoadMessageText(kMsgUnexpectedError),
                             platform::toolkit::MB_ICONEXCLAMATION | platform::toolkit::MB_OK, setup.strSetupCaption);
    common::QuitSetup(setup, BackgroundForm(setup), common::kExitFatal);
    return;
  }

  FailureReport report(setup);
  const std::string strMsg = common::LoadMessageText(kMsgUnexpectedError);
  if (intSeverity == kSeverityNote) {
    const std::int16_t answer = common::ShowMessage(
        setup, strMsg, platform::toolkit::MB_ICONEXCLAMATION | platform::toolkit::MB_OKCANCEL, setup.strSetupCaption);
    if (answer != platform::toolkit::IDOK) common::QuitSetup(setup, CopyForm(setup), common::kExitUserAborted);
  } else {
    common::ShowMessage(setup, strMsg, platform::toolkit::MB_ICONEXCLAMATION | platform::toolkit::MB_OK,
                        setup.strSetupCaption);
    common::QuitSetup(setup, CopyForm(setup), common::kExitUserAborted);
  }
}

}  // namespace common
