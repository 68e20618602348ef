#include "common/DirMacros.h"

#include <algorithm>

#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/PlatformTests.h"
#include "common/RegistryOps.h"
#include "common/Setup.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/registry/Registry.h"
#include "platform/runtime/Files.h"

namespace common {

namespace {

using platform::registry::HKEY;
using platform::registry::HKEY_LOCAL_MACHINE;

constexpr std::string_view kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr std::string_view kDaoKey = "SOFTWARE\\Microsoft\\Shared Tools\\DAO";
constexpr int kMsgMicrosoftShared = 463;  // the "Microsoft Shared" directory name

// One string value of a key below HKEY_LOCAL_MACHINE; empty when the key or the value is missing.
std::string ReadMachineString(Setup& setup, std::string_view strKey, std::string_view strValueName) {
  HKEY hKey = 0;
  std::string strValue;
  if (common::fRegOpenKey(setup, HKEY_LOCAL_MACHINE, strKey, hKey)) {
    if (!common::fRegQueryStringValue(setup, hKey, strValueName, strValue)) strValue.clear();
    common::fRegCloseKey(setup, hKey);
  }
  return strValue;
}

std::string WithBackslash(std::string strPath) {
  common::AddBackslash(strPath);
  return strPath;
}

std::string ProgramFilesDir(Setup& setup) {
  std::string strDir;
  if (common::fNewShell(setup)) strDir = ReadMachineString(setup, kCurrentVersionKey, "ProgramFilesDir");
  return strDir.empty() ? GetDefaultDrive(setup) : strDir;
}

// The directory a macro stands for; false when the text is no macro of the table.
bool MacroDirectory(Setup& setup, std::string_view strMacro, std::string& strBase) {
  using platform::text::EqualsNoCase;
  if (EqualsNoCase(strMacro, "$(AppPath)")) {
    strBase = setup.strDestinationDir.empty() ? std::string("?") : setup.strDestinationDir;
  } else if (EqualsNoCase(strMacro, "$(WinPath)")) {
    strBase = setup.strWinDir;
  } else if (EqualsNoCase(strMacro, "$(WinSysPath)") || EqualsNoCase(strMacro, "$(WinSysPathSysFile)")) {
    strBase = setup.strWinSysDir;
  } else if (EqualsNoCase(strMacro, "$(ProgramFiles)")) {
    strBase = ProgramFilesDir(setup);
  } else if (EqualsNoCase(strMacro, "$(CommonFiles)")) {
    strBase = GetCommonFilesDir(setup);
    if (strBase.empty()) strBase = setup.strWinDir;
  } else if (EqualsNoCase(strMacro, "$(CommonFilesSys)")) {
    strBase = GetCommonFilesDir(setup);
    strBase = strBase.empty() ? setup.strWinSysDir : strBase + "System\\";
  } else if (EqualsNoCase(strMacro, "$(MSDAOPath)")) {
    strBase = GetDAOPath(setup);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string ExpandDirMacro(Setup& setup, std::string_view strDir) {
  if (strDir.starts_with("$(")) {
    const std::size_t close = strDir.find(')');
    std::string strBase;
    if (close != std::string_view::npos && MacroDirectory(setup, strDir.substr(0, close + 1), strBase)) {
      std::string_view strRemainder = strDir.substr(close + 1);
      if (strRemainder.starts_with('\\')) strRemainder.remove_prefix(1);
      return WithBackslash(std::move(strBase)) + std::string(strRemainder);
    }
  }
  const bool fDriveLetter = strDir.size() >= 2 && strDir[1] == ':';
  const bool fRooted = strDir.starts_with('\\');
  if (fDriveLetter || fRooted) return std::string(strDir);
  return setup.strDestinationDir + std::string(strDir);
}

std::string GetDefaultDrive(Setup& setup) {
  for (int intDrive = 0; intDrive < 25; ++intDrive) {  // A to Y; Z is not examined
    if (GetDriveTypeOf(setup, intDrive) == platform::kernel::DRIVE_FIXED) {
      return std::string(1, static_cast<char>('A' + intDrive)) + ":\\";
    }
  }
  return "C:\\";
}

std::string GetCommonFilesDir(Setup& setup) {
  if (!common::fNewShell(setup)) return {};
  std::string strDir = ReadMachineString(setup, kCurrentVersionKey, "CommonFilesDir");
  if (!strDir.empty()) common::AddBackslash(strDir);
  return strDir;
}

std::string GetDAOPath(Setup& setup) {
  const std::string strPath = ReadMachineString(setup, kDaoKey, "Path");
  if (!strPath.empty()) return WithBackslash(GetParentDir(setup, strPath));

  // Without a registered Common Files directory the shared tree would be a relative path, which names no place
  // at all (and would be written to the registry for good); it then goes below the Windows directory, as
  // "$(CommonFiles)" does.
  std::string strCommonFiles = common::fNewShell(setup) ? GetCommonFilesDir(setup) : std::string();
  if (common::fNewShell(setup) && strCommonFiles.empty()) strCommonFiles = setup.strWinDir;
  const std::string strDir = common::fNewShell(setup) ? strCommonFiles + LoadMessageText(kMsgMicrosoftShared) + "DAO\\"
                                                      : setup.strWinDir + "MSAPPS\\" + "DAO\\";
  HKEY hKey = 0;
  // An empty sub key path: the key is opened or made without a log entry, so removal leaves it.
  if (common::fRegCreateKey(setup, HKEY_LOCAL_MACHINE, kDaoKey, "", hKey)) {
    common::fRegSetStringValue(setup, hKey, "Path", strDir + "DAO3032.DLL", false);
    common::fRegCloseKey(setup, hKey);
  }
  return strDir;
}

std::string GetParentDir(Setup& setup, std::string_view strPath) {
  std::string strDir(strPath);
  std::replace(strDir.begin(), strDir.end(), '/', '\\');

  const std::size_t first = strDir.find('\\');
  if (first != std::string::npos && first + 1 == strDir.size()) {
    if (strDir.size() > 1) strDir.pop_back();
  } else {
    const std::size_t last = strDir.rfind('\\');
    if (last != std::string::npos) {
      strDir.resize(last + 1);
    } else {
      try {
        strDir = setup.files.CurDir();
      } catch (const platform::RuntimeError&) {
        // Errors are ignored here: the current directory stays unknown.
        strDir.clear();
      }
    }
  }
  if (strDir.ends_with('\\')) strDir.pop_back();
  return strDir;
}

platform::UINT GetDriveTypeOf(Setup& setup, int intDrive) {
  const std::string strRoot = std::string(1, static_cast<char>('A' + intDrive)) + ":\\";
  return setup.machine.GetDriveTypeA(strRoot.c_str());
}

}  // namespace common
