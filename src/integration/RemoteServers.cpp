/*
 * Turns a remote server entry of the setup list into a run of the client registration tool. An
 * entry is first parsed and checked; at registration, missing details come from the dialog and a
 * preset protocol is tested against this machine, then the command line is built and run. The
 * protocol table and the preset flags live in setup.remoteServer and are shared with the dialog,
 * so the flags are set anew for each server before the dialog is created. Malformed entries and a
 * tool that fails to start end the installation.
 */
#include "integration/RemoteServers.h"

#include <string>

#include "common/FileNames.h"
#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "common/RemoteServers.h"
#include "common/Setup.h"
#include "common/SetupList.h"
#include "integration/RemoteServerForm.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/rpc/Rpc.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/MessageBox.h"

namespace integration {

namespace tk = platform::toolkit;
using common::LoadMessageText;
using platform::text::EqualsNoCase;

namespace {

constexpr const char* kRegistrationTool = "CLIREG32.EXE";
constexpr const char* kSetupSection = "Setup";

// Both helpers dereference the stored pointer without a test, so the two windows must exist before
// anything here registers a server or reports an error.
tk::Form& Conductor(common::Setup& setup) { return *setup.windows.frmConductor; }
tk::Form& StatusWindow(common::Setup& setup) { return *setup.windows.frmMessage; }

// A text as one argument of a command line inside the double quotes around it: a double quote in it is escaped,
// and so are the backslashes before one and at its end, so a typed address can never end the quotes early and
// add arguments of its own. A text without a double quote or a trailing backslash is unchanged.
std::string EscapeForQuotes(std::string_view strText) {
  std::string s;
  std::size_t backslashes = 0;
  for (char c : strText) {
    if (c == '\\') {
      ++backslashes;
      s += c;
      continue;
    }
    // Doubles the backslashes in front of the quote and adds one for the quote itself: a\"b
    // becomes a\\\"b, which the usual command line rules read back as a\"b.
    if (c == '"') s.append(backslashes + 1, '\\');
    backslashes = 0;
    s += c;
  }
  s.append(backslashes, '\\');
  return s;
}

std::string Quoted(std::string_view strText) { return "\"" + EscapeForQuotes(strText) + "\""; }

// The protocol stands bare on the command line; one that would not stay one argument bare is quoted.
std::string BareArgument(std::string_view strText) {
  // An empty text goes on to Quoted and becomes a pair of quotes; left bare it would vanish, and
  // "/a" would be taken for the protocol.
  if (!strText.empty() && strText.find_first_of(" \t\"") == std::string_view::npos) return std::string(strText);
  return Quoted(strText);
}

// The type library beside the server's registration file: its "SVR" extension replaced by "TLB", or "TLB"
// appended to a name that does not end in "SVR".
std::string TypeLibraryPath(std::string_view strSvrPath) {
  std::string strPath(strSvrPath);
  if (strPath.size() >= 3 && EqualsNoCase(std::string_view(strPath).substr(strPath.size() - 3), "SVR")) {
    // Only the three letters go and the dot stays: "C:\App\Demo.svr" gives "C:\App\Demo.TLB",
    // while a name such as "Demo" gives "DemoTLB".
    strPath.resize(strPath.size() - 3);
  }
  return strPath + "TLB";
}

// Shows the list's path, the section and the offending value, so the line can be found. Although
// in the unnamed namespace, it can be called from namespace common at the end of this file,
// because both are in the same translation unit.
void ReportInvalidRemoteLine(common::Setup& setup, std::string_view strSection, const std::string& strValue) {
  const std::string strText = setup.strSetupListPath + common::LFLF + LoadMessageText(427) + common::LFLF +
                              LoadMessageText(426) + std::string(strSection) + common::LF + strValue;
  common::ShowErrorMessage(setup, strText, tk::MB_OK + tk::MB_ICONSTOP, setup.strSetupCaption);
  common::QuitSetup(setup, Conductor(setup), common::kExitFatal);
}

}  // namespace

// For C:\A.SVR, HOST, ncacn_ip_tcp and 2 the options read /s "HOST" /p ncacn_ip_tcp /a 2, followed
// by /t "C:\A.TLB" and "C:\A.SVR". The level is a number and needs no quoting.
std::string RemoteServerCommand(std::string_view strSvrPath, std::string_view strAddress, std::string_view strProtocol,
                                int intAuthLevel) {
  // The blanks are the tool's own command line: two before "/nologo" and two before "/t".
  return std::string(kRegistrationTool) + " /s " + Quoted(strAddress) + " /p " + BareArgument(strProtocol) + " /a " +
         std::to_string(intAuthLevel) + " " + " /nologo " + " /t " + Quoted(TypeLibraryPath(strSvrPath)) + " " +
         Quoted(strSvrPath);
}

void RegisterRemoteServer(common::Setup& setup, std::string_view strSvrPath, const common::RegistrationEntry& entry) {
  // Working copies: GetServerDetails fills in what is empty, and the entry itself stays as it was
  // read. The authentication level is not asked for.
  std::string strAddress = entry.strNetworkAddress;
  std::string strProtocol = entry.strNetworkProtocol;
  const int intAuthLevel = entry.intAuthLevel;
  GetServerDetails(setup, strSvrPath, strAddress, strProtocol);
  // The dialog may just have covered the status window, so it is redrawn before the tool runs.
  StatusWindow(setup).Refresh();

  const std::string strCommand = RemoteServerCommand(strSvrPath, strAddress, strProtocol, intAuthLevel);
  // Here -1 is the success value; any other result is reported as a failure to run the tool.
  if (setup.support.SyncShell(strCommand, 0) == -1) return;
  common::ShowErrorMessage(setup, LoadMessageText(469, kRegistrationTool), tk::MB_OK + tk::MB_ICONEXCLAMATION,
                           setup.strSetupCaption);
  common::QuitSetup(setup, Conductor(setup), common::kExitFatal);
}

bool fReadProtocolList(common::Setup& setup, std::string_view strFile, std::string_view strSection) {
  std::vector<common::ProtocolEntry>& table = setup.remoteServer.ProtocolTable;
  table.clear();
  // The keys must be numbered without a gap: with Protocol1 and Protocol3 alone, reading stops at
  // the missing second one and returns true with one entry.
  for (int n = 1;; ++n) {
    const std::string strValue = common::ReadProfileValue(setup, strFile, strSection, "Protocol" + std::to_string(n));
    if (strValue.empty()) return true;
    const std::size_t comma = strValue.find(',');
    if (comma == std::string::npos) return false;
    // Only the first comma separates, so the friendly name may hold further ones:
    // "ncacn_ip_tcp,TCP/IP, fast" gives the name "TCP/IP, fast".
    common::ProtocolEntry protocol{strValue.substr(0, comma), strValue.substr(comma + 1)};
    const bool fComplete = !protocol.strSequence.empty() && !protocol.strFriendlyName.empty();
    // A pair with an empty half is stored before false is returned, so callers have to go by the
    // result and not by the table alone.
    table.push_back(std::move(protocol));
    if (!fComplete) return false;
  }
}

std::string GetServerFriendlyName(common::Setup& setup, std::string_view strPath) {
  std::string strName = common::GetFileNamePart(strPath);
  int intFileNo = 0;
  try {
    intFileNo = setup.files.FreeFile();
    setup.files.Open(strPath, platform::runtime::OpenMode::Input, intFileNo);
    while (!setup.files.Eof(intFileNo)) {
      const std::string strLine = setup.files.LineInput(intFileNo);
      constexpr std::string_view kKey = "AppDescription=";
      // The key must stand at the very start of the line, in either case. If nothing follows it,
      // the file name set above is kept, and later lines are not searched.
      if (strLine.size() >= kKey.size() && EqualsNoCase(std::string_view(strLine).substr(0, kKey.size()), kKey)) {
        if (strLine.size() > kKey.size()) strName = strLine.substr(kKey.size());
        break;
      }
    }
    setup.files.Close(intFileNo);
  } catch (const platform::RuntimeError&) {
    strName.clear();
    try {
      // The number is still 0 if FreeFile itself failed. Closing has its own handler, because an
      // error from it must not leave this function.
      if (intFileNo != 0) setup.files.Close(intFileNo);
    } catch (const platform::RuntimeError&) {
      // Never opened.
    }
  }
  return strName;
}

bool fIsProtocolSeqSupported(common::Setup& setup, std::string_view strProto, std::string_view strProtoFriendlyName) {
  // The RPC function needs a terminated string, which a string_view does not promise.
  const std::string strSequence(strProto);
  const platform::rpc::RPC_STATUS lngResult =
      platform::rpc::RpcNetworkIsProtseqValidA(reinterpret_cast<const unsigned char*>(strSequence.c_str()));
  switch (lngResult) {
    case platform::rpc::RPC_S_OK:
      return true;
    case platform::rpc::RPC_S_PROTSEQ_NOT_SUPPORTED:
      common::WriteLogNote(setup, LoadMessageText(906, strProto, strProtoFriendlyName));
      return false;
    case platform::rpc::RPC_S_INVALID_RPC_PROTSEQ:
      common::WriteLogWarning(setup, LoadMessageText(907, strProto, strProtoFriendlyName));
      return false;
    default:
      if (!setup.remoteServer.fProtocolErrorShown) {
        // Set before the message is shown. Later failures of this kind stay silent but still count
        // the protocol as unsupported.
        setup.remoteServer.fProtocolErrorShown = true;
        common::ShowWarningMessage(setup, LoadMessageText(908), tk::MB_OK + tk::MB_ICONINFORMATION,
                                   setup.strSetupCaption);
      }
      return false;
  }
}

void CheckServerProtocol(common::Setup& setup, std::string_view strProtocol, std::string_view strServerName) {
  // The sequence itself serves as the name if the list is malformed or does not hold it. Reading
  // the list replaces the shared protocol table.
  std::string strFriendlyName(strProtocol);
  if (fReadProtocolList(setup, setup.strSetupListPath, kSetupSection)) {
    for (const common::ProtocolEntry& protocol : setup.remoteServer.ProtocolTable) {
      if (EqualsNoCase(protocol.strSequence, strProtocol)) {
        strFriendlyName = protocol.strFriendlyName;
        break;
      }
    }
  }
  if (fIsProtocolSeqSupported(setup, strProtocol, strFriendlyName)) return;
  for (;;) {
    const std::int16_t intAnswer = common::ShowMessage(setup, LoadMessageText(912, strServerName, strFriendlyName),
                                                       tk::MB_OKCANCEL + tk::MB_ICONINFORMATION, setup.strSetupCaption);
    if (intAnswer == tk::IDOK) return;
    // This form is not shown here; it is only the window QuitSetup is given. Should that call
    // return, the loop asks the first question again.
    RemoteServerForm frmRemoteServerDetails(setup);
    common::QuitSetup(setup, frmRemoteServerDetails, common::kExitUserLeft);
  }
}

void GetServerDetails(common::Setup& setup, std::string_view strRegFile, std::string& strNetworkAddress,
                      std::string& strNetworkProtocol) {
  common::RemoteServerState& state = setup.remoteServer;
  // The dialog reads these flags when it loads and when it decides on its continue button, so they
  // are set before it is created.
  state.fAddressPreset = !strNetworkAddress.empty();
  state.fProtocolPreset = !strNetworkProtocol.empty();
  if (state.fAddressPreset && state.fProtocolPreset) {
    CheckServerProtocol(setup, strNetworkProtocol, GetServerFriendlyName(setup, strRegFile));
    return;
  }

  RemoteServerForm frm(setup);
  frm.lblServerName.SetCaption(GetServerFriendlyName(setup, strRegFile));
  frm.Show(tk::kModal);
  // A preset protocol is checked after the dialog, which did not offer it. A chosen one needs no
  // check, since the list holds supported protocols only.
  if (state.fProtocolPreset) CheckServerProtocol(setup, strNetworkProtocol, GetServerFriendlyName(setup, strRegFile));
  // Only missing details are overwritten. They are read while the form is hidden but still loaded,
  // hence the unload comes last.
  if (!state.fAddressPreset) strNetworkAddress = frm.txtNetworkAddress.Text();
  if (!state.fProtocolPreset) strNetworkProtocol = frm.SelectedSequence();
  frm.Unload();
}

}  // namespace integration

namespace common {

// Reads key "Remote" plus the line number, as in "HOST,ncacn_ip_tcp,2" or, with both names left to
// the user, ",,2". False without a message means that there is no such value; a malformed one is
// reported first.
bool fReadRemoteServerInfo(Setup& setup, std::string_view strSection, std::int16_t intLine, RegistrationEntry& entry) {
  const std::string strValue =
      ReadProfileValue(setup, setup.strSetupListPath, strSection, "Remote" + std::to_string(intLine));
  if (strValue.empty()) return false;

  // Address, protocol, level: either name may be empty (nothing between the commas); the level is one digit.
  std::int16_t intPos = 1;
  bool fErr = false;
  std::string strAddress, strProtocol;
  if (strValue[0] != ',') strAddress = GetFileField(strValue, intPos, fErr);
  if (!fErr) {
    // In ",,2" the position goes from 1 to 2, finds the second comma there and leaves the protocol
    // empty; the next step reaches 3, the digit.
    ++intPos;
    if (static_cast<std::size_t>(intPos) > strValue.size()) {
      fErr = true;  // the value ends after the address
    } else if (strValue[intPos - 1] == ',') {
      // An empty protocol.
    } else {
      strProtocol = GetFileField(strValue, intPos, fErr);
    }
  }
  if (!fErr) {
    ++intPos;
    const std::size_t start = static_cast<std::size_t>(intPos) - 1;
    // The comparison keeps substr from being called with a start past the end, which would throw;
    // the rest is then empty and is refused below.
    const std::string_view strRest = start <= strValue.size() ? std::string_view(strValue).substr(start) : "";
    // Exactly one digit from 0 to 6 passes, so "7", "10" and "2 " are refused. The entry is filled
    // only here, and a malformed line leaves it unchanged.
    if (strRest.size() == 1 && strRest[0] >= '0' && strRest[0] <= '6') {
      entry.strNetworkAddress = strAddress;
      entry.strNetworkProtocol = strProtocol;
      entry.intAuthLevel = static_cast<std::int16_t>(strRest[0] - '0');
      return true;
    }
  }
  integration::ReportInvalidRemoteLine(setup, strSection, strValue);
  return false;
}

}  // namespace common
