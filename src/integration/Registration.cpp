#include "integration/Registration.h"

#include <cstdint>

#include "common/FileNames.h"
#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "integration/RemoteServers.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/MessageBox.h"

namespace integration {

namespace tk = platform::toolkit;
using common::LoadMessageText;
using platform::text::EqualsNoCase;

namespace {

tk::Form& Conductor(common::Setup& setup) { return *setup.windows.frmConductor; }

// The log text for each DLLSelfRegister result that is not success; anything not listed is unexpected (2201).
int SelfRegisterMessage(std::int16_t intResult) {
  switch (intResult) {
    case platform::support::DLLSELFREG_OLE_NOT_INITIALISED:
      return 2202;
    case platform::support::DLLSELFREG_NOT_LOADED:
      return 2203;
    case platform::support::DLLSELFREG_NO_ENTRY_POINT:
      return 2204;
    case platform::support::DLLSELFREG_FAILED:
      return 2205;
    default:
      return 2201;
  }
}

// One self-registering library, under one open action for every attempt: Retry registers again, Ignore aborts
// the action, Abort offers to leave.
void RegisterLibrary(common::Setup& setup, const std::string& strFilename) {
  common::NewLogAction(setup, "DllSelfRegister", common::Q(strFilename));
  for (;;) {
    int intMessage = 0;
    try {
      const std::int16_t intResult = setup.support.DLLSelfRegister(strFilename);
      if (intResult != platform::support::DLLSELFREG_DONE) intMessage = SelfRegisterMessage(intResult);
    } catch (const platform::RuntimeError&) {
      intMessage = 2201;
    }
    if (intMessage == 0) {
      common::CommitLogAction(setup);
      return;
    }
    common::WriteLogError(setup, LoadMessageText(intMessage, strFilename));
    for (;;) {
      const std::int16_t intAnswer =
          common::ShowErrorMessage(setup, LoadMessageText(2200, strFilename),
                                   tk::MB_ABORTRETRYIGNORE + tk::MB_ICONEXCLAMATION, setup.strSetupCaption);
      if (intAnswer == tk::IDRETRY) break;
      if (intAnswer == tk::IDIGNORE) {
        common::AbortLogAction(setup);
        return;
      }
      // Abort; a quit the user declines asks again.
      common::QuitSetup(setup, Conductor(setup), common::kExitUserAborted);
    }
  }
}

// An executable or a remote server: the action is committed when the registration ran, aborted when it raised
// an error.
template <class Registration>
void RegisterLogged(common::Setup& setup, const char* strKey, const std::string& strFilename, Registration run) {
  common::NewLogAction(setup, strKey, common::Q(strFilename));
  bool fFailed = false;
  try {
    run();
  } catch (const platform::RuntimeError&) {
    fFailed = true;
  }
  if (fFailed) {
    common::AbortLogAction(setup);
  } else {
    common::CommitLogAction(setup);
  }
}

}  // namespace

void RegisterFiles(common::Setup& setup) {
  // The list is taken whole: a second call finds it empty and does nothing.
  const std::vector<common::RegistrationEntry> list = std::move(setup.RegistrationList);
  setup.RegistrationList.clear();
  for (const common::RegistrationEntry& entry : list) {
    const std::string& strRegister = entry.strRegister;
    if (EqualsNoCase(strRegister, "$(DLLSELFREGISTER)")) {
      RegisterLibrary(setup, entry.strFilename);
    } else if (EqualsNoCase(strRegister, "$(EXESELFREGISTER)")) {
      if (!EqualsNoCase(GetFileExtension(entry.strFilename), "EXE")) continue;
      RegisterLogged(setup, "ExeSelfRegister", entry.strFilename, [&] { RegisterExeServer(setup, entry.strFilename); });
    } else if (EqualsNoCase(strRegister, "$(REMOTE)")) {
      RegisterLogged(setup, "RemoteRegister", entry.strFilename,
                     [&] { RegisterRemoteServer(setup, entry.strFilename, entry); });
    } else {
      try {
        RegisterRegFile(setup, strRegister);
      } catch (const platform::RuntimeError&) {
        // Passed over like every error here: the next entry is registered.
      }
    }
  }
}

void RegisterExeServer(common::Setup& setup, std::string_view strFile) {
  setup.support.SyncShell(common::QuoteIfNeeded(strFile) + " /REGSERVER", 7);
  Conductor(setup).Refresh();
}

void RegisterRegFile(common::Setup& setup, std::string_view strFile) {
  if (!common::fFileExists(setup, strFile)) {
    common::ShowErrorMessage(setup, LoadMessageText(468, strFile), tk::MB_OK + tk::MB_ICONEXCLAMATION,
                             setup.strSetupCaption);
    common::QuitSetup(setup, Conductor(setup), common::kExitFatal);
    return;
  }
  std::string strPath(strFile);
  try {
    strPath = common::GetShortPath(setup, strFile);
  } catch (const platform::RuntimeError&) {
    // The path as given.
  }
  // A long path kept (its short form not to be had) stays one argument.
  setup.support.SyncShell("REGEDIT /S " + common::QuoteIfNeeded(strPath), 7);
  Conductor(setup).Refresh();
}

std::string GetFileExtension(std::string_view strPath) {
  for (std::size_t i = strPath.size(); i > 0; --i) {
    const char c = strPath[i - 1];
    if (c == '.') return std::string(strPath.substr(i));
    if (c == '\\' || c == '/') return {};
  }
  return {};
}

}  // namespace integration
