#include "driver/Run.h"

#include <algorithm>

#include "common/Quit.h"
#include "common/Setup.h"
#include "driver/MainSequence.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"
#include "ui/ConductorForm.h"
#include "ui/Forms.h"

namespace driver {

namespace {

// The toolkit has usually reported the prompt already, as it found nobody to answer it.
void ReportOnce(common::Setup& setup, const std::function<void(const std::string&)>& report, const std::string& text) {
  const std::vector<std::string>& reported = setup.toolkit.Problems();
  if (report && std::find(reported.begin(), reported.end(), text) == reported.end()) report(text);
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string strLine;
  for (const std::string& strArg : arguments) {
    if (!strLine.empty()) strLine += ' ';
    if (strArg.empty() || strArg.find_first_of(" \t-/\"") != std::string::npos) {
      strLine += '"' + strArg + '"';
    } else {
      strLine += strArg;
    }
  }
  return strLine;
}

int RunSetup(common::Setup& setup, const std::function<void(const std::string&)>& report) {
  ui::ConductorForm& frmConductor = setup.forms->frmConductor;
  frmConductor.LoadHandler = [&setup] { RunMainSequence(setup); };
  try {
    frmConductor.Load();
    return common::kExitFatal;  // the sequence always ends in common::QuitSetup; a load that returns did not run it
  } catch (const common::SetupExit& exit) {
    return exit.Code();
  } catch (const platform::toolkit::PromptUnanswered& e) {
    ReportOnce(setup, report, e.what());
  }
  // Unanswered: leave as the Exit button does. The toolkit is abandoning now, so the confirmation counts as
  // given and every further box takes its leaving answer; a second unanswered prompt still ends the run.
  try {
    if (!setup.toolkit.Abandoning()) setup.toolkit.ReportUnanswered("leaving after an unanswered prompt");
    common::QuitSetup(setup, frmConductor, common::kExitUserLeft);
  } catch (const common::SetupExit& exit) {
    return exit.Code();
  } catch (const platform::toolkit::PromptUnanswered& e) {
    ReportOnce(setup, report, e.what());
  }
  return common::kExitUserLeft;
}

}  // namespace driver
