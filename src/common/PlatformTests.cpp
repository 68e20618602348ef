// The platform tests: which Windows the machine reports and whether its new shell is there, the drive test that
// asks the user to make a drive ready, and the text helpers they need.
#include "common/PlatformTests.h"

#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/Setup.h"
#include "common/SetupList.h"
#include "common/WindowHelpers.h"
#include "platform/base/RuntimeError.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/MessageBox.h"

namespace common {

using platform::RuntimeError;

// Also serves fixed-size buffers: ValidatePath passes the whole szPathName array and gets back
// just the path in it.
std::string StripNull(std::string_view strText) {
  const std::size_t pos = strText.find('\0');
  return std::string(pos == std::string_view::npos ? strText : strText.substr(0, pos));
}

// Goes by whether Dir raises an error, not by what it finds, so a listing without names still
// counts as readable. Both ways out of the loop reach the kBusyOff that balances the kBusyOn.
bool fCheckDrive(Setup& setup, std::string_view strPath, std::string_view strTitle) {
  constexpr int kStyle = platform::toolkit::MB_RETRYCANCEL + platform::toolkit::MB_ICONEXCLAMATION;
  SetBusyCursor(setup, kBusyOn);
  const bool fNetwork = fIsUNCPath(strPath);
  bool fReadable = true;
  for (;;) {
    std::string strDescription;
    bool fPending = false;
    try {
      if (fNetwork) {
        const std::string strRoot = GetUNCRoot(strPath);
        // A server without a share names nothing that can be listed.
        if (strRoot.empty()) throw RuntimeError(platform::errBadFileNameOrNumber);
        setup.files.Dir(strRoot);
      } else {
        // The first two characters are the drive: "C:\APPS\" is probed as "C:".
        setup.files.Dir(strPath.substr(0, 2));
      }
    } catch (const RuntimeError& e) {
      // The error raised above for a missing share lands here too, so it leads to the same prompt
      // as a failed listing.
      fPending = true;
      strDescription = e.Description();
    }
    if (!fPending) break;

    std::string strText = strDescription + LFLF;
    if (fNetwork) {
      strText += LoadMessageText(449, strPath) + LFLF + LoadMessageText(450);
    } else {
      strText += LoadMessageText(401) + std::string(strPath) + LFLF + LoadMessageText(402);
    }
    // Any answer but Cancel goes round again with a fresh probe.
    if (ShowErrorMessage(setup, strText, kStyle, strTitle) == platform::toolkit::IDCANCEL) {
      fReadable = false;
      break;
    }
  }
  SetBusyCursor(setup, kBusyOff);
  return fReadable;
}

// In "\\srv\share\dir" the search from 2 finds the backslash at 5 and the next one at 11, so the
// first 11 characters, "\\srv\share", are returned. "\\srv" has no backslash after the server and
// gives an empty text.
std::string GetUNCRoot(std::string_view strPath) {
  if (!fIsUNCPath(strPath) || strPath.size() < 3) return {};
  const std::size_t first = strPath.find('\\', 2);
  if (first == std::string_view::npos) return {};
  const std::size_t next = strPath.find('\\', first + 1);
  return std::string(next == std::string_view::npos ? strPath : strPath.substr(0, next));
}

// The platform value is tested as a bit mask, so other bits set in it do not change the answer.
bool fIsWindowsNT(Setup& setup) { return (setup.support.GetWinPlatform() & platform::support::WINPLATFORM_NT) != 0; }

bool fIsWindows95(Setup& setup) { return (setup.support.GetWinPlatform() & platform::support::WINPLATFORM_WIN95) != 0; }

// Windows 95 counts as having the new shell without a further question; otherwise the support
// library decides.
bool fNewShell(Setup& setup) {
  if (fIsWindows95(setup)) return true;
  return setup.support.fNTWithShell() != 0;
}

}  // namespace common
