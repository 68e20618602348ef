// Installing one file, and the rules that decide whether a file on the media replaces the one already on disk.
//
// InstallOneFile hands the copy to the version-installation service, which compares the two files, expands a
// compressed source and reports conflicts as result bits. Each bit gets its answer: a mere language, code-page or
// type difference is installed over by force, a newer file on disk is kept, recoverable errors let the user
// retry, ignore or abort, and the rest skip the file. The log action the caller opened for the file is always
// closed on the way out (committed when the file is installed or current, aborted otherwise), unless the
// installation ends inside the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/Versions.h"
#include "platform/base/WinTypes.h"
#include "platform/runtime/Convert.h"

namespace common {
struct Setup;
}

namespace install {

// CheckSourceFile's answers: the file can be opened (true), or the user chose to ignore it.
inline constexpr std::int16_t kSourceFound = -1;
inline constexpr std::int16_t kSourceIgnored = 5;

// The service call InstallOneFile makes, with VerInstallFileA's parameters.
using VerInstallFileCall = std::function<platform::DWORD(
    platform::DWORD uFlags, const char* szSrcFileName, const char* szDestFileName, const char* szSrcDir,
    const char* szDestDir, const char* szCurDir, char* szTmpFile, platform::UINT* lpuTmpFileLen)>;

// Installs strSrcDir + strSrcName as strDestDir + strDestName (directories end in a backslash) through the
// machine's version-installation service. True when the file was installed or the one on disk was already up to
// date (then a shared file is counted, and the action gets note 2001 or 2000); false when it was skipped or could
// not be installed, and also when it was up to date but the application was already present.
bool InstallOneFile(common::Setup& setup, std::string strSrcDir, std::string strDestDir, std::string_view strSrcName,
                    std::string_view strDestName, bool fShared);
// The same through another service call (a stand-in for the service).
bool InstallOneFile(common::Setup& setup, std::string strSrcDir, std::string strDestDir, std::string_view strSrcName,
                    std::string_view strDestName, bool fShared, const VerInstallFileCall& VerInstallFileA);

// kSourceFound once the file can be opened; asks Abort/Retry/Ignore (403) while it cannot. Abort offers to quit
// (exit code 4) and tests again when the user declines; Ignore gives kSourceIgnored.
std::int16_t CheckSourceFile(common::Setup& setup, std::string_view strSrcFile);

// The version of a file from its version resource, or for a remote-server support file from its "Version=" line.
// False when the file has none. Only what the resource reports is copied into Version.
bool GetFileVersion(common::Setup& setup, std::string_view strFilename, common::VersionInfo& Version,
                    bool fIsRemoteServerSupportFile = false);

// The version of a text file from its first line starting "Version=" (any case). A line "1.2.3" gives 1.2.0.3:
// its third part is the fourth component. Major is 32767 (no version) until such a line is found; false when
// there is none or the file cannot be read.
bool ReadVersionLine(common::Setup& setup, std::string_view strFilename, common::VersionInfo& Version);

// The source version the up-to-date test compares: the file line's, or when the line gives none (major 32767)
// the version resource of the file on the media; nothing when neither is known.
std::optional<common::VersionInfo> GetSourceVersion(common::Setup& setup, const common::VersionInfo& lineVersion,
                                                    std::string_view strSrcPath);

// The up-to-date test the section installer applies before copying. With both versions known, the file on disk
// is current unless the source is newer; with only one known, it is copied; with neither, it is current when the
// line's date is not later than the destination file's modification time (a missing file is copied).
// fRemoteServer: the destination is a remote-server support file, whose version is its "Version=" line.
bool fIsFileUpToDate(common::Setup& setup, const std::optional<common::VersionInfo>& srcVersion,
                     std::string_view strDestPath, bool fRemoteServer, platform::runtime::Date varLineDate);

}  // namespace install
