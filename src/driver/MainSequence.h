// The main installation sequence: the load handler of frmConductor runs it from start-up to the end of the
// installation. It never returns normally: every run ends in QuitSetup, which throws common::SetupExit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace common {
struct Setup;
}

namespace driver {

// Runs the whole installation. Called once, by frmConductor's load handler.
void RunMainSequence(common::Setup& setup);

// Runs one statement of the sequence under its error handler: a run-time error the statement does not handle
// itself is shown with 507 (Retry, Cancel); Retry runs the statement again, Cancel quits with code 4, and a
// declined quit runs it again as well.
void RunStatement(common::Setup& setup, const std::function<void()>& statement);

// The file name of the application's program group: the part of the executable's name (or, when there is none,
// of the application's name) up to and including its first ".", followed by "GRP".
std::string GroupFileName(std::string_view strAppExe, std::string_view strAppName);

}  // namespace driver
