// The disk space an installation needs: one row per drive of interest (free space, space needed, allocation
// unit), filled from the file lines of the sections, and the check that compares need and room, chooses the drive
// of the temporary file in which split files are joined, and shows frmDskSpace when a drive is short.
//
// The table lives in common::Setup: strDriveLetters holds one letter per row in row order (the temporary
// directory's drive first when there is one, then each destination drive as the file lines first name it), and
// DriveSpaceTable the row of each of those letters. Sizes are 32-bit like the rest of the installer's figures; a sum
// that does not fit raises run-time error 6.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {
struct Setup;
struct DriveSpace;
}  // namespace common

namespace install {

// Adds the file lines of the section to the table and to lngBytesTotal. A run-time error while doing so is
// reported (400) and ends the installation with code 5.
void ComputeSectionSpace(common::Setup& setup, std::string_view strSection);

// True to go on with the installation; false when the user chose Change Drive in frmDskSpace. Chooses
// strTempCopyDir (the root of the drive with the most room left) when start-up found none.
bool CheckDiskSpace(common::Setup& setup);

// The size rounded up to whole allocation units of the drive named by the first character of strDir. A drive
// without a row, or whose unit is unknown (-1), leaves the size as it is.
std::int32_t AllocatedSize(common::Setup& setup, std::int32_t lngSize, std::string_view strDir);

// Free bytes / bytes per allocation unit of a drive ("D", "D:" or a path on it), measured by making it the current
// drive for the question; -1 after telling the user (600 / 419) when it cannot be measured. The current drive is
// the same afterwards.
std::int32_t GetDiskSpaceFree(common::Setup& setup, std::string_view strDrive);
std::int32_t GetAllocUnit(common::Setup& setup, std::string_view strDrive);

// The row of a drive letter (case ignored), or nullptr when the table has none.
common::DriveSpace* FindDriveSpace(common::Setup& setup, char chDrive);

}  // namespace install
