// Installing the file lines of one section of SETUP.LST: for each line the right disk is asked for, the
// destination directory made, a log action opened, the special rules for a few named files applied, the
// up-to-date test made, the pieces of a file split across disks joined in the temporary file QLXFER.TMP, the file
// installed, recorded for registration, and the progress bar advanced. After every line the window system gets a
// turn, so that the copy window's Cancel button can act between two files.
//
// Run-time errors inside a section are passed over statement by statement: what fails is left undone and the next
// step runs. Failures the user must decide on are asked here or in the file copy, never passed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"

namespace common {
struct Setup;
}

namespace install {

// The name of the temporary file in strTempCopyDir in which the pieces of a split file are joined.
inline constexpr const char* kTempCopyName = "QLXFER.TMP";

// AppendToTempFile's answers; also the skip state of a file line.
inline constexpr std::int16_t kAppended = -1;
inline constexpr std::int16_t kSkipped = 5;

void InstallFileSection(common::Setup& setup, std::string_view strSection);

// Returns once strMediaDir + strFile can be found: asks for disk intDisk (or, on a network drive, for the
// connection) with OK and Cancel until then; Cancel offers to leave (exit code 3). A fixed-disk source is never
// asked for. The media's drive type is found at the first call and kept.
void PromptForDisk(common::Setup& setup, std::int16_t intDisk, std::string_view strFile);

// A freshly created, empty QLXFER.TMP in strTempCopyDir, open for binary writing: its file number; -1 when the
// file cannot be created and the user chose Ignore (421, 422; Abort offers to quit with code 4).
std::int16_t OpenTempCopyFile(common::Setup& setup);

// Where AppendToTempFile gets its copy buffer: a buffer of the size asked for. A buffer that cannot be had is
// run-time error 14; the copy then retries with half the size, down to 4096 bytes.
using ChunkAllocator = std::function<std::vector<platform::BYTE>(std::size_t)>;

// Appends one piece of a split file to the open temporary file (setup.sections.intTempFileNo), in chunks of 64512
// bytes. kAppended when done; kSkipped when the user chose Ignore for the piece (403, 404, 405 with 406, 437).
std::int16_t AppendToTempFile(common::Setup& setup, std::string_view strPath, const ChunkAllocator& allocate = {});

// Before a private file replaces an existing one, asks once a run whether to cancel the installation (457, 459).
// Yes tells the user to choose another location (460) and ends the installation with code 5.
void WarnReplaceExisting(common::Setup& setup, std::string_view strPath);

}  // namespace install
