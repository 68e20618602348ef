#include "integration/AppPath.h"

#include <string>

#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/PlatformTests.h"
#include "common/RegistryOps.h"
#include "common/Setup.h"
#include "platform/toolkit/MessageBox.h"

namespace integration {

namespace {

namespace tk = platform::toolkit;

constexpr int kMsgRegistryFailed = 462;
constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

}  // namespace

void RegisterAppPath(common::Setup& setup, std::string_view strAppExe, std::string_view strAppDir,
                     std::string_view strAppPath) {
  if (!common::fNewShell(setup)) return;
  std::string strDir(strAppDir);
  common::AddBackslash(strDir);

  common::HKEY hAppKey = 0;
  if (common::fRegCreateKey(setup, platform::registry::HKEY_LOCAL_MACHINE, kCurrentVersionKey,
                            "App Paths\\" + std::string(strAppExe), hAppKey)) {
    bool fOK = common::fRegSetStringValue(setup, hAppKey, "", strDir + std::string(strAppExe));
    // The search path is written even when the default value could not be.
    if (!strAppPath.empty()) fOK = common::fRegSetStringValue(setup, hAppKey, "Path", strAppPath) && fOK;
    if (fOK) {
      common::fRegCloseKey(setup, hAppKey);
      return;
    }
    common::fRegCloseKey(setup, hAppKey);
  }
  // The failing registry step has told the user once already; this says the application path is incomplete.
  common::ShowErrorMessage(setup, common::LoadMessageText(kMsgRegistryFailed), tk::MB_ICONEXCLAMATION | tk::MB_OK,
                           setup.strSetupCaption);
}

}  // namespace integration
