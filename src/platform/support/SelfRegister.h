// Self-registration of 32-bit libraries and waiting program runs, over one machine.
//
// A library registers through the prefix's own regsvr32, run by Wine's 32-bit loader: its exit code is the
// answer (0 registered, 2 OLE not initialised, 3 not loadable, 4 no DllRegisterServer, 5 it failed), and anything
// else -- no Wine, a run that cannot be started, a crash, a run that does not end within the bound -- is 1. The
// hives are saved before the run and read again after it, once Wine's server has ended, so what the library wrote
// is what the machine holds afterwards.
//
// A waiting program run goes through the machine's StartProgram, except "REGEDIT /S FILE...", which is merged by
// the built-in registry editor (RegFile.h) and needs no Wine.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/base/WinTypes.h"

namespace platform::kernel {
class Machine;
}

namespace platform::support {

// How long a registration may take before it is ended and counts as failed. Registering writes a few keys; a
// library still busy after two minutes is waiting for something that will not come (a dialog, a lock).
inline constexpr std::chrono::milliseconds SELFREGISTER_TIMEOUT = std::chrono::seconds(120);

// The 32-bit loader used when the machine's options leave the Wine program to the default.
inline constexpr const char* WINE32_LOADER = "/usr/lib/wine/wine";

// DLLSelfRegister's answer for libraryPath, a Windows path of the machine. A path that does not name an existing
// file is 3, as regsvr32 answers, without starting Wine.
std::int16_t SelfRegisterLibrary(kernel::Machine& machine, std::string_view libraryPath,
                                 std::chrono::milliseconds timeout);

// SyncShell's answer: -1 when the program was started (it has ended when this returns), 0 when it could not be.
LONG RunAndWait(kernel::Machine& machine, std::string_view commandLine, LONG windowState);

}  // namespace platform::support
