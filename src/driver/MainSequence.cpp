// The main installation sequence, stage by stage. Each statement that may raise a run-time error runs under the
// sequence's own handler (RunStatement), so a failure can be retried where it happened. Stages whose subsystems
// are not part of this build yet are present as named functions that do the steps available and mark the rest.
#include "driver/MainSequence.h"

#include <string>

#include "common/DirMacros.h"
#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/ProgressBar.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/SetupList.h"
#include "common/WindowHelpers.h"
#include "dbconvert/DBForms.h"
#include "dbconvert/Databases.h"
#include "driver/Startup.h"
#include "install/CopyWindow.h"
#include "install/Directories.h"
#include "install/DiskSpace.h"
#include "install/InstallForms.h"
#include "install/Sections.h"
#include "integration/AppPath.h"
#include "integration/ProgramGroups.h"
#include "integration/Registration.h"
#include "log/LogPlacement.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"
#include "settings/AppSettings.h"
#include "ui/ConductorForm.h"
#include "ui/Forms.h"
#include "ui/PathForm.h"

namespace driver {

namespace {

namespace tk = platform::toolkit;

const char* const kSetupSection = "Setup";

ui::ConductorForm& Conductor(common::Setup& setup) { return setup.forms->frmConductor; }

std::string SetupValue(common::Setup& setup, std::string_view strKey) {
  std::string strValue;
  RunStatement(setup,
               [&] { strValue = common::ReadProfileValue(setup, setup.strSetupListPath, kSetupSection, strKey); });
  return strValue;
}

void SetBusy(common::Setup& setup, std::int16_t intPointer) {
  RunStatement(setup, [&] { common::SetBusyCursor(setup, intPointer); });
}

void ShowStatus(common::Setup& setup, int intMessage) {
  RunStatement(setup, [&] { Conductor(setup).ShowStatusMessage(common::LoadMessageText(intMessage)); });
}

// ---- Start-up: steps 1 to 11 ----
void StartUp(common::Setup& setup) {
  setup.fConvertRequested = false;  // step 1; from here on the statements run under the sequence's handler
  // Step 2: the separators are the constants common::LF and common::LFLF.
  RunStatement(setup, [&] { common::InitStringResources(setup); });  // step 3

  RunStatement(setup, [&] {  // step 4
    setup.strWinDir = GetWindowsDir(setup);
    setup.strWinSysDir = GetWindowsSysDir(setup);
  });
  RunStatement(setup, [&] {  // step 5: a shared, read-only system directory sends system files to Windows'
    if (platform::text::FindNoCase(setup.strWinSysDir, setup.strWinDir) == std::string::npos &&
        !fDirWritable(setup, setup.strWinSysDir)) {
      setup.strWinSysDir = setup.strWinDir;
    }
  });
  RunStatement(setup, [&] {  // step 6
    ParseCommandLine(setup, setup.strCommandLine, setup.strMediaDir, setup.strLogFile, setup.strRemovalExe);
    common::AddBackslash(setup.strMediaDir);
  });
  setup.strSetupListPath = setup.strWinDir + "SETUP.LST";  // step 7

  setup.strAppName = SetupValue(setup, "Title");  // step 8
  if (setup.strAppName.empty()) {
    RunStatement(setup, [&] {
      common::ShowErrorMessage(setup, common::LoadMessageText(506), tk::MB_OK + tk::MB_ICONSTOP,
                               setup.strMessageCaption);
      setup.strSetupCaption = common::LoadMessageText(505, setup.strAppName);
    });
    common::QuitSetup(setup, setup.forms->frmConductor, common::kExitFatal);
  }
  RunStatement(setup, [&] { setup.strSetupCaption = common::LoadMessageText(505, setup.strAppName); });  // step 9

  RunStatement(setup, [&] { Conductor(setup).ShowBackground(); });     // step 10
  RunStatement(setup, [&] { Conductor(setup).ShowWelcomeDialog(); });  // step 11
}

// ---- Destination: steps 12 to 16 ----
void ChooseDestination(common::Setup& setup) {
  setup.strAppExe = SetupValue(setup, "AppExe");                                  // step 12
  if (SetupValue(setup, "ForceUseDefDir") == "1") setup.fForceDefaultDir = true;  // step 13
  const std::string strDefaultDir = SetupValue(setup, "DefaultDir");              // step 14
  RunStatement(setup, [&] { setup.strDestinationDir = common::ExpandDirMacro(setup, strDefaultDir); });

  // Step 15: until the default names a directory rather than a file, the user has to choose one.
  while (common::fFileExists(setup, setup.strDestinationDir) || setup.strDestinationDir.empty()) {
    std::int16_t intAnswer = 0;
    RunStatement(setup, [&] {
      intAnswer = common::ShowErrorMessage(setup, common::LoadMessageText(500), tk::MB_OKCANCEL + tk::MB_ICONQUESTION,
                                           setup.strMessageCaption);
    });
    if (intAnswer == tk::IDCANCEL) common::QuitSetup(setup, setup.forms->frmConductor, common::kExitFatal);
    RunStatement(setup, [&] { ui::ShowPathDialog(setup, "D"); });
  }
  common::AddBackslash(setup.strDestinationDir);  // step 16
}

// ---- Disk space: steps 19 to 25. False when the user asked to change the destination. ----
bool CheckSpace(common::Setup& setup) {
  RunStatement(setup, [&] { InitTempCopyDir(setup); });                        // step 19
  SetBusy(setup, common::kBusyOn);                                             // step 20
  ShowStatus(setup, 501);                                                      // step 21
  RunStatement(setup, [&] { install::ComputeSectionSpace(setup, "Files"); });  // step 22
  RunStatement(setup, [&] { install::ComputeSectionSpace(setup, "AppFiles"); });
  RunStatement(setup, [&] { Conductor(setup).UnloadStatusMessage(); });  // step 23
  SetBusy(setup, common::kBusyOff);                                      // step 24
  bool fGoOn = true;
  RunStatement(setup, [&] { fGoOn = install::CheckDiskSpace(setup); });  // step 25
  return fGoOn;
}

// ---- Files: steps 26 to 33 ----
void InstallFiles(common::Setup& setup) {
  install::CopyForm& frmCopy = setup.installForms->frmCopy;
  SetBusy(setup, common::kBusyOn);                               // step 26
  RunStatement(setup, [&] { install::ShowCopyWindow(setup); });  // step 27
  // Exactly 0 % now and exactly 100 % at the end: the two ends are shown as they are.
  RunStatement(setup, [&] { install::UpdateProgress(setup, frmCopy.picStatus, 0, true); });
  setup.intCurrentDisk = 1;  // step 28
  if (!setup.fAppPresent) {  // step 29: a first installation is logged from here on
    RunStatement(setup, [&] { common::StartLogging(setup, setup.strLogFile); });
    RunStatement(setup, [&] { install::MakePath(setup, setup.strDestinationDir, false); });
  }
  RunStatement(setup, [&] { install::InstallFileSection(setup, "Files"); });  // step 30
  RunStatement(setup, [&] { install::InstallFileSection(setup, "AppFiles"); });
  RunStatement(setup, [&] { install::UpdateProgress(setup, frmCopy.picStatus, 1, true); });  // step 31
  RunStatement(setup, [&] { install::UnloadCopyWindow(setup); });                            // step 32
  SetBusy(setup, common::kBusyOff);                                                          // step 33
}

// ---- Groups and icons: steps 36 to 39 ----
void CreateIcons(common::Setup& setup) {
  tk::Form& frmConductor = Conductor(setup);
  // Step 36: the remote automation managers get a group of their own. The group is logged; the two icons are
  // not, so a removal leaves them (and with them the group's folder).
  if (!setup.strAutMgrPath.empty() || !setup.strRacMgrPath.empty()) {
    RunStatement(setup, [&] {
      integration::CreateProgramGroup(setup, frmConductor, common::LoadMessageText(510), "RemAuto.GRP");
    });
    if (!setup.strRacMgrPath.empty()) {
      RunStatement(setup, [&] {
        integration::CreateProgramIcon(setup, frmConductor, setup.strRacMgrPath, "", common::LoadMessageText(512),
                                       false);
      });
    }
    if (!setup.strAutMgrPath.empty()) {
      RunStatement(setup, [&] {
        integration::CreateProgramIcon(setup, frmConductor, setup.strAutMgrPath, "", common::LoadMessageText(511),
                                       false);
      });
    }
  }
  setup.CurrentGroupName.clear();
  ShowStatus(setup, 502);

  RunStatement(setup, [&] {  // step 37
    integration::CreateProgramGroup(setup, frmConductor, setup.strAppName,
                                    GroupFileName(setup.strAppExe, setup.strAppName));
  });
  setup.fGroupCreated = true;

  if (!setup.strAppExe.empty()) {  // step 38
    RunStatement(setup, [&] {
      integration::CreateProgramIcon(setup, frmConductor, setup.strAppExeDir + setup.strAppExe, "", setup.strAppName);
    });
  }

  // Step 39: whether the files exist is not looked at.
  struct FixedIcon {
    const char* strProgram;
    const char* strFile;
    const char* strTitle;
  };
  static constexpr FixedIcon kFixedIcons[] = {
      {"notepad.exe", "readme.txt", "ReadMe"},
      {"notepad.exe", "order.doc", "Order Form"},
      {"winhlp32.exe", "Melodora32.hlp", "Melodora32 Help"},
  };
  for (const FixedIcon& icon : kFixedIcons) {
    RunStatement(setup, [&] {
      integration::CreateProgramIcon(setup, frmConductor, icon.strProgram, setup.strAppExeDir + icon.strFile,
                                     icon.strTitle);
    });
  }
}

// Step 40: only a first installation registers the application's path.
void RegisterApplicationPath(common::Setup& setup) {
  if (setup.fAppPresent || setup.strAppExe.empty()) return;
  const std::string strAppPath = SetupValue(setup, "AppPath");
  RunStatement(setup, [&] { integration::RegisterAppPath(setup, setup.strAppExe, setup.strAppExeDir, strAppPath); });
}

// ---- Registration and icons: steps 34 to 40 ----
void RegisterAndCreateIcons(common::Setup& setup) {
  ShowStatus(setup, 503);  // step 34
  RunStatement(setup, [&] { integration::RegisterFiles(setup); });
  ShowStatus(setup, 502);          // step 35
  CreateIcons(setup);              // steps 36 to 39
  RegisterApplicationPath(setup);  // step 40
}

// ---- Database and settings: steps 41 and 42 ----
// Step 41.2.2: a conversion that answers no is an unexpected error with an empty description; Retry converts again,
// and so does a quit the user declines.
void ConvertUnderHandler(common::Setup& setup) {
  for (;;) {
    bool fConverted = false;
    RunStatement(setup, [&] { fConverted = dbconvert::ConvertDatabase(setup); });
    if (fConverted) return;
    const std::string strText = std::string(common::LFLF) + common::LoadMessageText(507);
    if (common::ShowErrorMessage(setup, strText, tk::MB_RETRYCANCEL + tk::MB_ICONEXCLAMATION, setup.strSetupCaption) ==
        tk::IDCANCEL) {
      common::QuitSetup(setup, setup.forms->frmConductor, common::kExitUserAborted);
    }
  }
}

void ConvertDatabaseAndSettings(common::Setup& setup) {
  if (!setup.fAppPresent) {  // step 41
    int intAnswer = tk::IDNO;
    RunStatement(setup, [&] {
      intAnswer = setup.toolkit.MsgBox(std::string("Do you want to convert an existing Melodora") + common::LF +
                                           "database into this installation of Melodora32?",
                                       tk::MB_YESNO + tk::MB_ICONQUESTION);
    });
    if (intAnswer == tk::IDYES) {
      dbconvert::Forms& dbForms = *setup.dbForms;
      // The dialog shows and changes the destination variable; the old database's directory is taken from it.
      const std::string strSavedDestination = setup.strDestinationDir;
      setup.strDestinationDir = "c:\\melodora\\";
      RunStatement(setup, [&] { dbForms.frmDBConvert.Show(tk::kModal); });
      const std::string strChosenDir = setup.strDestinationDir;
      setup.strOldDatabasePath = strChosenDir + "melodora.mdo";
      setup.strDestinationDir = strSavedDestination;

      if (setup.fConvertRequested) {
        setup.strNewDatabasePath = setup.strDestinationDir + "Melodora32.mdb";
        dbconvert::DBProgressForm& frmDBProgress = dbForms.frmDBProgress;
        RunStatement(setup, [&] {
          frmDBProgress.lblConvert.SetCaption("Converting " + setup.strOldDatabasePath);
          frmDBProgress.lblConvert2.SetCaption("");
          frmDBProgress.Label2.SetCaption("");
          frmDBProgress.lblCurRecCount.SetCaption("");
          frmDBProgress.lblTotalRecCount.SetCaption("");
          common::UpdateProgress(setup, frmDBProgress.picStatus, 0, true);
          dbconvert::ShowDBProgress(setup);
        });
        ConvertUnderHandler(setup);
        SetBusy(setup, common::kBusyOff);
        ShowStatus(setup, 503);
        setup.strDestinationDir = strSavedDestination;
        RunStatement(setup, [&] { settings::MigrateAppSettings(setup, strChosenDir); });
        return;
      }
    }
    SetBusy(setup, common::kBusyOff);  // step 41.2.3 and 41.3: no conversion
    ShowStatus(setup, 503);
    RunStatement(setup, [&] { settings::SeedAppSettings(setup); });
    return;
  }
  // Step 42: an update upgrades the database it finds.
  setup.strNewDatabasePath = setup.strDestinationDir + "Melodora32.mdb";
  RunStatement(setup, [&] { dbconvert::UpgradeDatabaseVersion(setup); });
}

// ---- End: steps 43 to 46 ----
// Step 45: the log goes into the application directory and the removal utility is registered on it. The placing
// handles its own errors; the sequence's handler is there for any that it does not expect.
void PlaceLog(common::Setup& setup) {
  RunStatement(setup, [&] { setuplog::PlaceInstallLog(setup); });
}

void Finish(common::Setup& setup) {
  RunStatement(setup, [&] { Conductor(setup).UnloadStatusMessage(); });      // step 43
  RunStatement(setup, [&] { integration::ActivateProgramManager(setup); });  // step 44
  if (!setup.fAppPresent) {                                                  // step 45
    bool fActionOpen = false;
    RunStatement(setup, [&] { fActionOpen = common::fInLogAction(setup); });
    if (fActionOpen) {
      RunStatement(setup, [&] {
        common::ShowErrorMessage(setup, common::LoadMessageText(509), tk::MB_OK + tk::MB_ICONEXCLAMATION,
                                 setup.strSetupCaption);
      });
      common::QuitSetup(setup, setup.forms->frmConductor, common::kExitFatal);
    }
    PlaceLog(setup);
  }
  common::QuitSetup(setup, setup.forms->frmConductor, common::kExitComplete);  // step 46
}

}  // namespace

void RunStatement(common::Setup& setup, const std::function<void()>& statement) {
  constexpr int kStyle = tk::MB_RETRYCANCEL + tk::MB_ICONEXCLAMATION;
  for (;;) {
    std::string strText;
    try {
      statement();
      return;
    } catch (const platform::RuntimeError& e) {
      strText = e.Description() + common::LFLF + common::LoadMessageText(507);
    }
    if (common::ShowErrorMessage(setup, strText, kStyle, setup.strSetupCaption) == tk::IDCANCEL) {
      common::QuitSetup(setup, setup.forms->frmConductor, common::kExitUserAborted);
    }
  }
}

std::string GroupFileName(std::string_view strAppExe, std::string_view strAppName) {
  const std::string_view strBase = strAppExe.empty() ? strAppName : strAppExe;
  const std::size_t dot = strBase.find('.');
  if (dot == std::string_view::npos) return "GRP";
  return std::string(strBase.substr(0, dot + 1)) + "GRP";
}

void RunMainSequence(common::Setup& setup) {
  StartUp(setup);
  ChooseDestination(setup);
  // Steps 17 to 25: the begin dialog, and again after every "Change Drive" in the disk-space check.
  do {
    RunStatement(setup, [&] { Conductor(setup).ShowBeginDialog(); });                           // step 17
    setup.fAppPresent = common::fFileExists(setup, setup.strDestinationDir + setup.strAppExe);  // step 18
  } while (!CheckSpace(setup));
  InstallFiles(setup);
  RegisterAndCreateIcons(setup);
  ConvertDatabaseAndSettings(setup);
  Finish(setup);
}

}  // namespace driver
