// Running the installer once over a ready setup object: what main() does after it has built the machine, the
// toolkit and the support library, shared with the tests that run whole installations in-process.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace common {
struct Setup;
}

namespace driver {

// The Windows command line (without the program name) that hands these arguments on unchanged: an argument that
// is empty or holds a blank, tab, "-", "/" or double quote is enclosed in double quotes; arguments are separated
// by one blank.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// Loads frmConductor, whose load handler runs the installation, and answers the exit code the run ended with.
// A prompt that an unattended run cannot answer is reported through `report` (unless the toolkit has reported
// it already), and the run leaves as the user's Exit does (code 3), without asking for a confirmation nobody
// could give.
int RunSetup(common::Setup& setup, const std::function<void(const std::string&)>& report);

}  // namespace driver
