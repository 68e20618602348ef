// The installer's one process-wide object: the machine it runs on, the windows, and the installation state that
// the main sequence owns, with the state each subsystem keeps for the whole run. It is created when the program
// starts and passed by reference to every operation; tests create as many as they like.
//
// The layers: a folder under src/ includes only common/, platform/ and itself; only driver/ includes the others.
// So what more than one subsystem uses is declared in common/ — a type or operation in a header of its own
// (common/Quit.h, common/LogActions.h, common/RegistryOps.h ...), its definition where it is best kept (the log's
// in log/, quitting in driver/) — and a subsystem's run-long state is one struct below, a member of Setup named
// after the subsystem. A new subsystem (dbconvert/, settings/) adds its struct here and its shared operations in a
// common/ header; what only it uses stays in its own folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/dao/Dao.h"
#include "platform/version/Version.h"

namespace platform::kernel {
class Machine;
}
namespace platform::runtime {
class Files;
}
namespace platform::toolkit {
class Toolkit;
class Form;
}  // namespace platform::toolkit
namespace platform::support {
class SupportLibrary;
}

// The forms of ui/, install/ and dbconvert/, named here only so that Setup can point at them.
namespace ui {
struct Forms;
}
namespace install {
struct Forms;
}
namespace dbconvert {
struct Forms;
}

namespace common {

// One line feed, and two: the separators of every composed message.
inline constexpr const char* LF = "\n";
inline constexpr const char* LFLF = "\n\n";

// One drive's row of the disk-space table: free space, space needed, allocation unit (bytes).
struct DriveSpace {
  std::int32_t lngFree = 0;
  std::int32_t lngNeeded = 0;
  std::int32_t lngAllocUnit = 0;
};

// A file to register after copying. The three remote fields are filled for "$(REMOTE)" entries only.
struct RegistrationEntry {
  std::string strFilename;
  std::string strRegister;
  std::string strNetworkAddress;
  std::string strNetworkProtocol;
  std::int16_t intAuthLevel = 0;
};

// One protocol sequence SETUP.LST offers for remote servers, with the name the user sees for it.
struct ProtocolEntry {
  std::string strSequence;
  std::string strFriendlyName;
};

// Remote server registration: the protocol table as last read from SETUP.LST (its count is its size), which of
// the server's details were preset before the details dialog loads, and whether the unexpected-error warning of
// the protocol check has been shown (it is shown once a run).
struct RemoteServerState {
  std::vector<ProtocolEntry> ProtocolTable;
  bool fAddressPreset = false;
  bool fProtocolPreset = false;
  bool fProtocolErrorShown = false;
};

// A key handle and the full name it was opened under.
struct OpenKeyName {
  std::uint32_t hKey = 0;
  std::string strName;
};

// Setup information file: the destination name of the split file whose pieces are being read.
struct SetupListState {
  std::string strSplitName;
};

// Disk space: the letters of the drives that receive files, their rows, and the bytes to copy.
struct DiskSpaceState {
  std::string strDriveLetters;
  std::map<char, DriveSpace> DriveSpaceTable;
  std::int32_t lngBytesTotal = 0;
  // The room the temporary file of split files needs: the largest rounded size of a split file.
  std::int32_t lngLargestSplitFile = 0;
  // The user chose Install Now once in the disk-space dialog; it is not shown again.
  bool fSpaceDialogAccepted = false;
  // Carried by the space calculation from one file line to the next (and from one section to the next): the
  // split flag of the last full line and the size of the file that line replaces.
  bool fSpaceLastSplit = false;
  std::int32_t lngSpaceReplaced = 0;
};

// Section installation: the file number of the open temporary copy file (0 when none), bytes copied so far
// (rounded like lngBytesTotal), the media's drive type once a disk prompt has looked (0 before), and whether the
// user has been warned about replacing an existing file.
struct SectionState {
  std::int16_t intTempFileNo = 0;
  std::int32_t lngBytesCopied = 0;
  std::int16_t intSrcDriveType = 0;
  bool fReplaceWarned = false;
};

// File copy: the temporary file the version-installation service may have left, and whether the user has been
// told once what ignoring a copy error means (later Ignores skip without asking).
struct FileCopyState {
  std::string strVerTempName;
  bool fIgnoreWarned = false;
};

// Registry access: the names of the keys opened or created (dimensioned once the first is remembered).
struct RegistryState {
  std::vector<OpenKeyName> OpenKeyNames;
  bool fOpenKeyNamesDimensioned = false;
};

// Log actions: true while a logging failure is being reported.
struct LogState {
  bool InLogFailure = false;
};

// Window helpers: open busy periods.
struct BusyCursorState {
  std::int16_t intBusyCount = 0;
};

// The windows that subsystems other than their own name, as plain forms: the form a quit starts from, and the
// parent of a Program Manager conversation.
struct SharedForms {
  platform::toolkit::Form* frmConductor = nullptr;
  platform::toolkit::Form* frmMessage = nullptr;
  platform::toolkit::Form* frmCopy = nullptr;
};

// The number of tables each catalogue database is opened with.
inline constexpr int kCatalogueTables = 20;

// Database conversion: the engine, both databases with their tables (in the order they are opened), whether each
// database came up whole, and the user's Cancel in the progress window.
struct ConversionState {
  explicit ConversionState(platform::kernel::Machine& machine) : engine(machine) {}
  platform::dao::DBEngine engine;
  platform::dao::Database dbOld;
  platform::dao::Database dbNew;
  platform::dao::Recordset rsOld[kCatalogueTables];
  platform::dao::Recordset rsNew[kCatalogueTables];
  bool fOldDatabaseOpen = false;
  bool fNewDatabaseOpen = false;
  bool fCancelConversion = false;
};

struct Setup {
  Setup(platform::kernel::Machine& machineRef, platform::runtime::Files& filesRef,
        platform::toolkit::Toolkit& toolkitRef, platform::support::SupportLibrary& supportRef);
  ~Setup();
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // The target machine and the platform services.
  platform::kernel::Machine& machine;
  platform::runtime::Files& files;
  platform::toolkit::Toolkit& toolkit;
  platform::support::SupportLibrary& support;

  // The windows, made and owned by the driver (driver/Forms.h), which hands them in here before the run starts.
  // A folder reaches its own forms through its pointer, another folder's only through `windows`.
  ui::Forms* forms = nullptr;              // frmConductor, frmMessage, frmWelcome, frmBegin, frmPath
  install::Forms* installForms = nullptr;  // frmCopy, frmDskSpace
  dbconvert::Forms* dbForms = nullptr;     // frmDBConvert, frmDBProgress
  SharedForms windows;

  // The process's command line, as the first stage passed it (without the program name).
  std::string strCommandLine;

  // Installation state of the main sequence.
  std::string strMessageCaption;
  std::string strWinDir;
  std::string strWinSysDir;
  std::string strMediaDir;
  std::string strLogFile;
  std::string strRemovalExe;
  std::string strSetupListPath;
  std::string strAppName;
  std::string strSetupCaption;
  std::string strAppExe;
  bool fForceDefaultDir = false;
  std::string strDestinationDir;
  bool fAppPresent = false;
  std::int16_t intCurrentDisk = 0;
  std::string strAppExeDir;
  std::string strAutMgrPath;
  std::string strRacMgrPath;
  std::string CurrentGroupName;
  bool fGroupCreated = false;
  bool fConvertRequested = false;
  std::string strOldDatabasePath;
  std::string strNewDatabasePath;
  std::int16_t intDialogResult = 0;

  // Start-up: the directory of the temporary copy file.
  std::string strTempCopyDir;

  // Files to register after copying: appended by section installation, consumed by registration.
  std::vector<RegistrationEntry> RegistrationList;
  // Remote server registration.
  RemoteServerState remoteServer;

  // File copy: the version services of the machine (version resources, the version-installation service).
  platform::version::VersionService version{machine};

  SetupListState setupList;
  DiskSpaceState diskSpace;
  SectionState sections;
  FileCopyState fileCopy;
  RegistryState registry;
  LogState log;
  BusyCursorState busyCursor;
  ConversionState conversion{machine};
};

}  // namespace common
