// Self-registration of the installed components and registry files. After copying, RegisterFiles works through
// the registration list: a self-registering library registers in-process through the support library, a
// self-registering executable is run with "/REGSERVER", a remote automation server is handed to
// RegisterRemoteServer, and a registry file is merged silently by the registry editor. The first three are logged
// actions (DllSelfRegister, ExeSelfRegister, RemoteRegister), each closed before the next entry starts; merging a
// registry file is not logged.
#pragma once

#include <string>
#include <string_view>

namespace common {
struct Setup;
}

namespace integration {

// Registers every entry of setup.RegistrationList in order and empties it. A library whose registration fails is
// offered Abort, Retry and Ignore (2200); a missing registry file ends the installation (468, exit code 5).
void RegisterFiles(common::Setup& setup);

// Runs the program with "/REGSERVER" (its path quoted when it holds a blank or a comma) and waits for it.
void RegisterExeServer(common::Setup& setup, std::string_view strFile);

// Merges the registry file silently, by its short name; a missing file ends the installation (468, exit code 5).
void RegisterRegFile(common::Setup& setup, std::string_view strFile);

// The characters after the last dot of the file-name part, without the dot; empty when the name has none.
std::string GetFileExtension(std::string_view strPath);

}  // namespace integration
