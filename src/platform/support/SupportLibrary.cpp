/*
 * Passes an installer's calls on to the machine, the log writer, the registration code and the
 * shell folders, and turns their answers into the plain numbers the caller expects. A ShellFolders
 * object is made for each call, so no shell state lasts between calls. The work done here itself
 * is filling in a link's defaults, checking buffer sizes and mapping missing figures to -1.
 */
#include "platform/support/SupportLibrary.h"

#include <cstring>

#include "platform/kernel/Machine.h"
#include "platform/support/ShellFolders.h"

namespace platform::support {

SupportLibrary::SupportLibrary(kernel::Machine& machine) : machine_(machine) {}

LONG SupportLibrary::EnableLogging(std::string_view windowsPath, std::span<const std::string> headerLines) {
  const kernel::Resolution r = machine_.Resolve(windowsPath, kernel::Existence::ParentExists);
  if (!r.ok()) return ERROR_PATH_NOT_FOUND;
  return log_.EnableLogging(r.host.string(), headerLines);
}

std::int16_t SupportLibrary::DLLSelfRegister(std::string_view libraryPath) {
  return SelfRegisterLibrary(machine_, libraryPath, selfRegisterTimeout_);
}

LONG SupportLibrary::SyncShell(std::string_view commandLine, LONG windowState) {
  return RunAndWait(machine_, commandLine, windowState);
}

LONG SupportLibrary::fCreateShellFolder(std::string_view folderName) {
  return ShellFolders(machine_).CreateGroup(folderName) ? 1 : 0;
}

LONG SupportLibrary::fCreateShellLink(std::string_view folderName, std::string_view linkTitle,
                                      std::string_view programPath, std::string_view arguments) {
  // The link starts the program in its own directory and shows the program's first icon.
  ShellLinkRequest request;
  request.strGroup = folderName;
  request.strTitle = linkTitle;
  request.strProgram = programPath;
  // Empty arguments leave the field absent from the link instead of present and empty.
  if (!arguments.empty()) request.strArguments = std::string(arguments);
  request.strDescription = std::string(linkTitle);
  // A program not found leaves the directory and icon unset, but CreateLink may still accept a
  // bare name in the system directory.
  if (const auto program = SearchProgram(machine_, programPath)) {
    request.strWorkingDir = program->substr(0, program->find_last_of('\\'));
    // For "C:\prog.exe" the cut leaves "C:", which means the drive's current directory; the
    // backslash makes it the root.
    if (request.strWorkingDir->size() == 2) *request.strWorkingDir += '\\';
    request.strIconLocation = *program;
  }
  return ShellFolders(machine_).CreateLink(request) ? 1 : 0;
}

LONG SupportLibrary::GetWinPlatform() const {
  LONG bits = 0;
  if (machine_.IsWindowsNT()) bits |= WINPLATFORM_NT;
  if (machine_.IsWindows95()) bits |= WINPLATFORM_WIN95;
  return bits;
}

LONG SupportLibrary::fNTWithShell() const { return machine_.IsWindowsNT() && machine_.HasNewShell() ? 1 : 0; }

LONG SupportLibrary::GetLongPathName(const char* path, char* buffer, LONG bufferSize) const {
  if (path == nullptr || buffer == nullptr || bufferSize <= 0) return 0;
  const auto longPath = machine_.LongPath(path);
  // The zero needs a byte as well: a buffer of 300 takes at most 299 bytes of path.
  if (!longPath || longPath->size() >= static_cast<std::size_t>(bufferSize)) return 0;
  std::memcpy(buffer, longPath->data(), longPath->size());
  buffer[longPath->size()] = '\0';
  return static_cast<LONG>(longPath->size());
}

LONG SupportLibrary::AllocUnit() const { return machine_.AllocationUnit(machine_.CurrentDrive()).value_or(-1); }

LONG SupportLibrary::DISKSPACEFREE() const { return machine_.DiskFreeBytes(machine_.CurrentDrive()).value_or(-1); }

void SupportLibrary::lmemcpy(void* destination, const void* source, LONG byteCount) const {
  // Must come before the cast, which would turn a negative count into a huge one.
  if (byteCount <= 0) return;
  std::memcpy(destination, source, static_cast<std::size_t>(byteCount));
}

}  // namespace platform::support
