// The host's requests to stop a program — an interrupt (Ctrl-C), a termination, a hang-up — caught and only
// recorded, so that the program ends at a point of its choosing, the way its own exit does, instead of in the
// middle of a change. A signal's handling is the whole process's, so this is the one state of its kind.
#pragma once

namespace platform::kernel {

// Catches SIGINT, SIGTERM and SIGHUP from now on; each is recorded, nothing else happens.
void CatchStopSignals();
// The same signals handed to a handler of the program's own (one that only async-signal-safe calls make);
// interrupted calls go on. PendingStopSignal does not see them then.
void CatchStopSignals(void (*handler)(int));
// The first stop signal recorded since CatchStopSignals, or 0.
int PendingStopSignal();
// "SIGINT", "SIGTERM", "SIGHUP", else "a signal".
const char* StopSignalName(int signal);

// A write beyond the file-size limit (RLIMIT_FSIZE) then fails with EFBIG, like a full disk, instead of ending
// the process with SIGXFSZ and leaving a truncated file behind.
void IgnoreFileSizeSignal();

}  // namespace platform::kernel
