#include "integration/ProgramGroups.h"

#include <string>

#include "common/FileNames.h"
#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PlatformTests.h"
#include "common/ProgramGroups.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/Controls.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"

namespace integration {

namespace {

namespace tk = platform::toolkit;

constexpr int kMsgGroupFailed = 465;
constexpr int kMsgIconFailed = 466;
constexpr int kMsgProgramManager = 471;

constexpr const char* kProgManLink = "PROGMAN|PROGMAN";
constexpr int kConnectAttempts = 20;
constexpr int kEventTurnsAfterConnect = 10;
constexpr int kLinkManual = 2;
constexpr int kLinkNone = 0;
constexpr int kLinkTimeoutTenths = 100;

platform::toolkit::Form& Conductor(common::Setup& setup) { return *setup.windows.frmConductor; }

tk::Label& DdeLabel(tk::Form& form) {
  auto* label = dynamic_cast<tk::Label*>(form.FindControl("lblDDE"));
  if (label == nullptr) throw platform::RuntimeError(platform::errInvalidProcedureCall);
  return *label;
}

// A DDE step whose failure the conversation does not look at.
template <typename Step>
void IgnoringErrors(Step step) {
  try {
    step();
  } catch (const platform::RuntimeError&) {
  }
}

// AppActivate: brings the window with that title to the front; error 5 when there is none. The only top-level
// windows here are the program's own: Wine's shell keeps no Program Manager window.
void AppActivate(common::Setup& setup, std::string_view strTitle) {
  for (tk::Form* form : setup.toolkit.Forms()) {
    if (form->Loaded() && form->Visible() && platform::text::EqualsNoCase(form->Caption(), strTitle)) {
      form->Show();
      return;
    }
  }
  throw platform::RuntimeError(platform::errInvalidProcedureCall);
}

}  // namespace

void CreateProgramGroup(common::Setup& setup, tk::Form& form, std::string_view strGroupName,
                        std::string_view strGroupFileName) {
  if (common::fNewShell(setup)) {
    CreateShellFolder(setup, strGroupName);
  } else {
    CreateProgManGroup(setup, form, strGroupName, strGroupFileName);
  }
}

void CreateProgramIcon(common::Setup& setup, tk::Form& form, std::string_view strProgramPath,
                       std::string_view strArguments, std::string_view strTitle, bool fLog) {
  if (common::fNewShell(setup)) {
    CreateShellLink(setup, strProgramPath, strArguments, strTitle, fLog);
  } else {
    // Program Manager splits its command line at blanks, so the program goes by its short name.
    const std::string strCmdLine = common::GetShortPath(setup, strProgramPath) + " " + std::string(strArguments);
    CreateProgManItem(setup, form, strCmdLine, strTitle, fLog);
  }
}

void CreateShellFolder(common::Setup& setup, std::string_view strFolderName, bool fLog) {
  std::string strName(strFolderName);
  ReplaceQuotes(strName);
  setup.CurrentGroupName = strName;
  if (strName.empty()) return;

  if (fLog) common::NewLogAction(setup, "ShellFolder", common::Q(strName));
  for (;;) {
    if (setup.support.fCreateShellFolder(strName) != 0) {
      if (fLog) common::CommitLogAction(setup);
      return;
    }
    // There is no skipping a group: the user tries again or leaves.
    const int intAnswer = common::ShowErrorMessage(setup, common::LoadMessageText(kMsgGroupFailed, strName),
                                                   tk::MB_ICONEXCLAMATION | tk::MB_RETRYCANCEL, setup.strSetupCaption);
    if (intAnswer == tk::IDCANCEL) common::QuitSetup(setup, Conductor(setup), common::kExitUserLeft);
  }
}

void CreateShellLink(common::Setup& setup, std::string_view strProgramPath, std::string_view strArguments,
                     std::string_view strTitle, bool fLog) {
  // The log keeps the title as given; the link's file name cannot hold a double quote.
  if (fLog) common::NewLogAction(setup, "ShellLink", common::Q2(setup.CurrentGroupName, strTitle));
  std::string strLinkTitle(strTitle);
  ReplaceQuotes(strLinkTitle);
  for (;;) {
    if (setup.support.fCreateShellLink(setup.CurrentGroupName, strLinkTitle, strProgramPath, strArguments) != 0) {
      if (fLog) common::CommitLogAction(setup);
      return;
    }
    const int intAnswer =
        common::ShowErrorMessage(setup, common::LoadMessageText(kMsgIconFailed, strLinkTitle),
                                 tk::MB_ICONEXCLAMATION | tk::MB_ABORTRETRYIGNORE, setup.strSetupCaption);
    if (intAnswer == tk::IDABORT) {
      common::QuitSetup(setup, Conductor(setup), common::kExitUserAborted);
    } else if (intAnswer == tk::IDIGNORE) {
      if (fLog) common::AbortLogAction(setup);
      return;
    }
  }
}

void CreateProgManGroup(common::Setup& setup, tk::Form& form, std::string_view strGroupName,
                        std::string_view strGroupFileName, bool fLog) {
  setup.CurrentGroupName = strGroupName;
  ProgManExecute(setup, form, strGroupName, strGroupFileName, "", kProgManGroup, fLog);
}

std::string ProgManReplaceItemCommand(std::string_view strTitle) {
  return "[ReplaceItem(" + std::string(strTitle) + ")]";
}

std::string ProgManAddItemCommand(std::string_view strCmdLine, std::string_view strTitle) {
  return "[AddItem(" + std::string(strCmdLine) + "," + std::string(strTitle) + ",,,)]";
}

std::string ProgManCreateGroupCommand(std::string_view strGroup) {
  return "[CreateGroup(" + std::string(strGroup) + ")]";
}

std::string ProgManShowGroupCommand(std::string_view strGroup) {
  return "[ShowGroup(" + std::string(strGroup) + ", 1)]";
}

void ProgManExecute(common::Setup& setup, tk::Form& form, std::string_view strGroup, std::string_view strCmdLine,
                    std::string_view strTitle, int intKind, bool fLog) {
  tk::Label& lblDDE = DdeLabel(form);
  common::SetBusyCursor(setup, common::kBusyOn);

  // Program Manager may still be starting: the link is tried a number of times, with the window system given a
  // turn in between.
  for (int intAttempt = 0; intAttempt < kConnectAttempts; ++intAttempt) {
    try {
      lblDDE.SetLinkTopic(kProgManLink);
      lblDDE.SetLinkMode(kLinkManual);
      break;
    } catch (const platform::RuntimeError&) {
      setup.toolkit.DoEvents();
    }
  }
  for (int i = 0; i < kEventTurnsAfterConnect; ++i) setup.toolkit.DoEvents();
  IgnoringErrors([&] { lblDDE.SetLinkTimeout(kLinkTimeoutTenths); });

  if (intKind == kProgManItem) {
    if (fLog) common::NewLogAction(setup, "ProgManItem", common::Q2(strGroup, strTitle));
    // Program Manager refuses ReplaceItem when the group has no such item yet; that is no failure.
    IgnoringErrors([&] { lblDDE.LinkExecute(ProgManReplaceItemCommand(strTitle)); });
    IgnoringErrors([&] { lblDDE.LinkExecute(ProgManAddItemCommand(strCmdLine, strTitle)); });
  } else if (intKind == kProgManGroup) {
    if (fLog) common::NewLogAction(setup, "ProgManGroup", common::Q(strGroup));
    // The group file name is not part of the command: Program Manager names the file itself.
    IgnoringErrors([&] { lblDDE.LinkExecute(ProgManCreateGroupCommand(strGroup)); });
    IgnoringErrors([&] { lblDDE.LinkExecute(ProgManShowGroupCommand(strGroup)); });
  }

  IgnoringErrors([&] { lblDDE.SetLinkMode(kLinkNone); });
  IgnoringErrors([&] { lblDDE.SetLinkTopic(""); });
  common::SetBusyCursor(setup, common::kBusyOff);
  // Program Manager's answers cannot be trusted to tell what it did, so the action stands either way.
  if (intKind == kProgManItem || intKind == kProgManGroup) {
    if (fLog) common::CommitLogAction(setup);
  }
}

void ReplaceQuotes(std::string& strText) {
  for (char& c : strText) {
    if (c == '"') c = '\'';
  }
}

void ActivateProgramManager(common::Setup& setup) {
  try {
    AppActivate(setup, common::LoadMessageText(kMsgProgramManager));
  } catch (const platform::RuntimeError&) {
    IgnoringErrors([&] { AppActivate(setup, "Program Manager"); });
  }
}

}  // namespace integration

namespace common {

// Wine's own Program Manager looks an AddItem's whole command up as one file name, so an item with arguments
// (the ReadMe, Order Form and Help icons) is refused there. The PROGMAN service the installer talks to splits
// the program from its arguments and makes the link with both, as Windows' Program Manager does.
void CreateProgManItem(Setup& setup, platform::toolkit::Form& form, std::string_view strCmdLine,
                       std::string_view strTitle, bool fLog) {
  integration::ProgManExecute(setup, form, setup.CurrentGroupName, strCmdLine, strTitle, integration::kProgManItem,
                              fLog);
}

}  // namespace common
