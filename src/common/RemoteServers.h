// The remote-server details of a "$(REMOTE)" file line, read when section installation lists the line for
// registration. Declared here for the section installer; defined in integration/RemoteServers.cpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

struct Setup;
struct RegistrationEntry;

// Reads the key "Remote<intLine>" of the section in SETUP.LST into the entry's address, protocol and
// authentication level. False without a message when the key is missing or empty; a malformed value is reported
// as an invalid line (427, 426) and ends the installation with exit code 5.
bool fReadRemoteServerInfo(Setup& setup, std::string_view strSection, std::int16_t intLine, RegistrationEntry& entry);

}  // namespace common
