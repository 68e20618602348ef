// The setup kit's support library: the routines an installer calls besides the Windows API, over one machine.
// It owns the log writer and answers the platform tests, long path names, the disk figures of the current drive
// and the memory copy. Texts are UTF-8 (the byte strings the caller hands over are recorded unchanged).
//
// Registration of components and waiting program runs are declared with their results but not provided yet: each
// reports failure, which is what a caller sees when the library cannot do the work. Shell folders and links are
// those of ShellFolders.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/WinTypes.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "platform/support/SelfRegister.h"

namespace platform::kernel {
class Machine;
}

namespace platform::support {

// GetWinPlatform's bits.
inline constexpr LONG WINPLATFORM_NT = 0x1;     // Windows NT
inline constexpr LONG WINPLATFORM_WIN95 = 0x2;  // Windows 95 and its successors (98, Me)

// DLLSelfRegister's results.
inline constexpr std::int16_t DLLSELFREG_DONE = 0;
inline constexpr std::int16_t DLLSELFREG_OLE_NOT_INITIALISED = 2;
inline constexpr std::int16_t DLLSELFREG_NOT_LOADED = 3;
inline constexpr std::int16_t DLLSELFREG_NO_ENTRY_POINT = 4;
inline constexpr std::int16_t DLLSELFREG_FAILED = 5;

// The buffer size callers pass to GetLongPathName.
inline constexpr LONG LONG_PATH_BUFFER = 300;

class SupportLibrary {
 public:
  explicit SupportLibrary(kernel::Machine& machine);
  SupportLibrary(const SupportLibrary&) = delete;
  SupportLibrary& operator=(const SupportLibrary&) = delete;

  kernel::Machine& TheMachine() const { return machine_; }
  LogWriter& Writer() { return log_; }
  const LogWriter& Writer() const { return log_; }

  // ---- Logging ----
  // The log file is named by a Windows path of the machine; a path that does not resolve (its directory
  // missing, a drive without a root, a network path) is ERROR_PATH_NOT_FOUND and changes nothing.
  LONG EnableLogging(std::string_view windowsPath, std::span<const std::string> headerLines = {});
  LONG DisableLogging() {
    facts_.Forget();
    return log_.DisableLogging();
  }
  // Actions carry the facts the removal utility needs: the state before the change and, for files, after it.
  LONG NewAction(std::string_view key, std::string_view data) {
    if (!log_.IsLoggingEnabled()) return log_.NewAction(key, data);
    const LONG result = log_.NewAction(key, data, facts_.Before(key, data));
    if (result == ERROR_SUCCESS) facts_.Opened(key, data);
    return result;
  }
  LONG CommitAction() {
    if (!log_.fWithinAction()) return log_.CommitAction();
    return log_.CommitAction(facts_.Committing());
  }
  LONG AbortAction() {
    if (log_.fWithinAction()) facts_.Aborting();
    return log_.AbortAction();
  }
  LONG AddActionNote(std::string_view note) { return log_.AddActionNote(note); }
  LONG ChangeActionKey(std::string_view key) { return log_.ChangeActionKey(key); }
  LONG LogNote(std::string_view text) { return log_.LogNote(text); }
  LONG LogWarning(std::string_view heading1, std::string_view heading2, std::string_view text) {
    return log_.LogWarning(heading1, heading2, text);
  }
  LONG LogError(std::string_view heading1, std::string_view heading2, std::string_view text) {
    return log_.LogError(heading1, heading2, text);
  }
  LONG fWithinAction() const { return log_.fWithinAction(); }

  // ---- Registration, program runs, shell (shell folders and links not provided yet: those calls fail) ----
  // 0 done, 2 OLE not initialised, 3 library not loaded, 4 no DllRegisterServer, 5 it failed; 1 anything else
  // (no Wine, a crash, a registration still running after the bound). See SelfRegister.h.
  std::int16_t DLLSelfRegister(std::string_view libraryPath);
  // How long DLLSelfRegister waits before it ends a registration and reports failure.
  void SetSelfRegisterTimeout(std::chrono::milliseconds timeout) { selfRegisterTimeout_ = timeout; }
  // True (-1) when the program was started; returns after it has ended. "REGEDIT /S FILE" is merged built in.
  LONG SyncShell(std::string_view commandLine, LONG windowState);
  // Non-zero when made: a folder below the user's Programs folder (an existing one counts), a link in such a
  // folder (empty: Programs itself) to a program found as SearchPath finds it. Names Windows cannot hold fail.
  LONG fCreateShellFolder(std::string_view folderName);
  LONG fCreateShellLink(std::string_view folderName, std::string_view linkTitle, std::string_view programPath,
                        std::string_view arguments);

  // ---- Platform ----
  // WINPLATFORM_NT and WINPLATFORM_WIN95 as the machine's Windows version says.
  LONG GetWinPlatform() const;
  // Non-zero on Windows NT with Explorer's shell (NT 4.0 and later).
  LONG fNTWithShell() const;

  // ---- Names and disks ----
  // The long form of an existing path into the buffer, zero-terminated, and its length; 0 when the path does not
  // exist or its long form with the zero does not fit in bufferSize bytes (the buffer then holds nothing useful).
  LONG GetLongPathName(const char* path, char* buffer, LONG bufferSize) const;
  // Bytes per allocation unit and free bytes (at most 2,147,483,647) of the current drive; -1 when the drive
  // cannot be measured.
  LONG AllocUnit() const;
  LONG DISKSPACEFREE() const;
  // Copies byteCount bytes; a count of 0 or less copies nothing. The areas must not overlap.
  void lmemcpy(void* destination, const void* source, LONG byteCount) const;

 private:
  kernel::Machine& machine_;
  LogWriter log_;
  ActionFacts facts_{machine_};
  std::chrono::milliseconds selfRegisterTimeout_ = SELFREGISTER_TIMEOUT;
};

}  // namespace platform::support
