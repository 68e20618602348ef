/*
 * Sets process-wide signal handling: a stop signal is written to a single flag that the program
 * reads when it suits it, and the signal for an overlong file is ignored.
 */
#include "platform/kernel/StopSignals.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace platform::kernel {

namespace {

volatile std::sig_atomic_t g_pendingStop = 0;

void RecordStop(int signal) {
  // The first signal wins: SIGINT followed by SIGTERM still reads as SIGINT, since nothing here
  // sets the flag back to 0.
  if (g_pendingStop == 0) g_pendingStop = signal;
}

}  // namespace

void CatchStopSignals() { CatchStopSignals(RecordStop); }

void CatchStopSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Calls interrupted by the signal go on: the program looks at the record at its own points.
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

int PendingStopSignal() { return g_pendingStop; }

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void IgnoreFileSizeSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace platform::kernel
