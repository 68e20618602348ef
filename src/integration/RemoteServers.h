// Remote automation servers: a server's registration file (.SVR) is registered with the remote automation client
// registration tool, CLIREG32.EXE, given the server's network address, RPC protocol sequence and authentication
// level. What SETUP.LST leaves empty the user supplies in frmRemoteServerDetails (RemoteServerForm.h), whose list
// offers only the protocol sequences SETUP.LST names and this machine supports.
//
// The tool is started without a shell, each file name and typed address one argument of its command line.
#pragma once

#include <string>
#include <string_view>

namespace common {
struct Setup;
struct RegistrationEntry;
}  // namespace common

namespace integration {

// Registers the server whose .SVR file was installed at strSvrPath; asks for the details that are missing. A tool
// that cannot be started ends the installation (469, exit code 5).
void RegisterRemoteServer(common::Setup& setup, std::string_view strSvrPath, const common::RegistrationEntry& entry);

// The command line RegisterRemoteServer runs for a server with these details.
std::string RemoteServerCommand(std::string_view strSvrPath, std::string_view strAddress, std::string_view strProtocol,
                                int intAuthLevel);

// Reads the keys "Protocol1", "Protocol2", ... of the section into setup.remoteServer.ProtocolTable, up to the
// first missing one. False when a value has no comma, or an empty sequence or name (the table then holds the
// entries read before it).
bool fReadProtocolList(common::Setup& setup, std::string_view strFile, std::string_view strSection);

// The server's description: the text after "AppDescription=" on the first such line of the .SVR file, or else
// the file's name; empty when the file cannot be read.
std::string GetServerFriendlyName(common::Setup& setup, std::string_view strPath);

// Warns when the machine does not support the protocol sequence the server is reached by (912, OK goes on,
// Cancel offers to leave).
void CheckServerProtocol(common::Setup& setup, std::string_view strProtocol, std::string_view strServerName);

// Whether the RPC run time supports the sequence; an unsupported one is noted in the log, an invalid one logged
// as a warning, and any other failure told to the user once a run.
bool fIsProtocolSeqSupported(common::Setup& setup, std::string_view strProto, std::string_view strProtoFriendlyName);

// Completes the server's address and protocol, showing frmRemoteServerDetails for what is empty.
void GetServerDetails(common::Setup& setup, std::string_view strRegFile, std::string& strNetworkAddress,
                      std::string& strNetworkProtocol);

}  // namespace integration
