/*
 * Adds up what the files will occupy on each drive and compares it with the room there.
 * ComputeSectionSpace has to run for the sections first: it enters and measures a destination
 * drive on first sight and adds the rounded file sizes to its row. CheckDiskSpace then walks the
 * rows, counts the largest split file on the temporary drive as well and asks the user where room
 * is short. Both work on the table in setup.diskSpace, which the disk-space window reads too.
 * Measuring changes the current drive for a moment, and its run-time errors become -1.
 */
#include "install/DiskSpace.h"

#include <limits>
#include <string>

#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/SetupList.h"
#include "install/InstallForms.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/MessageBox.h"

namespace install {

namespace {

namespace tk = platform::toolkit;
using platform::RuntimeError;

// 32-bit arithmetic as the run time does it: a result that does not fit is error 6.
std::int32_t CheckedLong(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    throw RuntimeError(platform::errOverflow);
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t AddLong(std::int32_t a, std::int32_t b) {
  // Widened before adding, so that the sum itself cannot overflow and CheckedLong sees its true
  // value.
  return CheckedLong(static_cast<std::int64_t>(a) + static_cast<std::int64_t>(b));
}

bool SameDrive(char a, char b) { return platform::text::EqualsNoCase(std::string(1, a), std::string(1, b)); }

// The position of the letter in strDriveLetters, case ignored, or npos.
std::size_t DriveIndex(const common::Setup& setup, char chDrive) {
  for (std::size_t k = 0; k < setup.diskSpace.strDriveLetters.size(); ++k) {
    if (SameDrive(setup.diskSpace.strDriveLetters[k], chDrive)) return k;
  }
  return std::string::npos;
}

// The row of the letter, entered (with the drive measured) when the table has none yet.
common::DriveSpace& DriveRow(common::Setup& setup, char chDrive) {
  const std::size_t k = DriveIndex(setup, chDrive);
  // The table is keyed by the letter as it was first entered. A "c" that follows a "C" must
  // therefore go through strDriveLetters to reach the same row.
  if (k != std::string::npos) return setup.diskSpace.DriveSpaceTable[setup.diskSpace.strDriveLetters[k]];
  const std::string strDrive(1, chDrive);
  common::DriveSpace row;
  // A failed measurement is stored as -1 like any other figure, so the user is told once and not
  // again for each file. With -1 free the drive counts as short in CheckDiskSpace.
  row.lngFree = GetDiskSpaceFree(setup, strDrive);
  row.lngAllocUnit = GetAllocUnit(setup, strDrive);
  row.lngNeeded = 0;
  // Letter and row are entered together: every walk over the table takes its keys from
  // strDriveLetters.
  setup.diskSpace.strDriveLetters += chDrive;
  setup.diskSpace.DriveSpaceTable[chDrive] = row;
  return setup.diskSpace.DriveSpaceTable[chDrive];
}

enum class DriveFigure { FreeSpace, AllocationUnit };

// Run-time errors are ignored throughout: a drive that cannot be made current, or measured, answers -1.
std::int32_t MeasureDrive(common::Setup& setup, std::string_view strDrive, DriveFigure figure) {
  std::string strPrevious;
  try {
    strPrevious = setup.files.CurDir().substr(0, 2);
  } catch (const RuntimeError&) {
  }

  std::string strDriveText;
  // "D:" is used as it is; "D" and "D:\ML" both become "D:".
  if (strDrive.size() < 3 && strDrive.find(':') != std::string_view::npos) {
    strDriveText = std::string(strDrive);
  } else {
    strDriveText = std::string(strDrive.substr(0, 1)) + ":";
  }

  std::int32_t lngResult = -1;
  std::string strDescription;
  try {
    setup.files.ChDrive(strDriveText);
    const std::string strCurrent = setup.files.CurDir();
    // The support calls name no drive, so they are asked only once the wanted drive is known to be
    // current. Otherwise the result stays -1 with no description.
    if (platform::text::EqualsNoCase(std::string_view(strCurrent).substr(0, strDriveText.size()), strDriveText)) {
      lngResult = figure == DriveFigure::FreeSpace ? setup.support.DISKSPACEFREE() : setup.support.AllocUnit();
    }
  } catch (const RuntimeError& e) {
    strDescription = e.Description();
    lngResult = -1;
  }

  // Reached after a run-time error, a drive that did not become current, or a -1 from the support
  // library itself; only the first has a description to show.
  if (lngResult == -1) {
    const int intMessage = figure == DriveFigure::FreeSpace ? 600 : 419;
    common::ShowErrorMessage(setup, strDescription + common::LFLF + common::LoadMessageText(intMessage) + strDriveText,
                             tk::MB_OK + tk::MB_ICONEXCLAMATION, setup.strSetupCaption);
  }

  try {
    setup.files.ChDrive(strPrevious);
  } catch (const RuntimeError&) {
  }
  return lngResult;
}

// Shows frmDskSpace unless the user has chosen Install Now before. False when the user chose Change Drive.
bool fSpaceDialogGoesOn(common::Setup& setup) {
  // One Install Now covers the whole check: further short drives pass without another question.
  if (setup.diskSpace.fSpaceDialogAccepted) return true;
  setup.installForms->frmDskSpace.Show(tk::kModal);
  // The modal Show comes back when the window has closed, and its buttons have then left 1
  // (Install Now) or 2 (Change Drive) here.
  if (setup.intDialogResult != 1) return false;
  setup.diskSpace.fSpaceDialogAccepted = true;
  return true;
}

}  // namespace

common::DriveSpace* FindDriveSpace(common::Setup& setup, char chDrive) {
  const std::size_t k = DriveIndex(setup, chDrive);
  if (k == std::string::npos) return nullptr;
  return &setup.diskSpace.DriveSpaceTable[setup.diskSpace.strDriveLetters[k]];
}

std::int32_t GetDiskSpaceFree(common::Setup& setup, std::string_view strDrive) {
  return MeasureDrive(setup, strDrive, DriveFigure::FreeSpace);
}

std::int32_t GetAllocUnit(common::Setup& setup, std::string_view strDrive) {
  return MeasureDrive(setup, strDrive, DriveFigure::AllocationUnit);
}

std::int32_t AllocatedSize(common::Setup& setup, std::int32_t lngSize, std::string_view strDir) {
  if (strDir.empty()) return lngSize;
  const common::DriveSpace* row = FindDriveSpace(setup, strDir.front());
  // No row, or a unit that could not be measured: nothing to round to.
  if (row == nullptr || row->lngAllocUnit <= 0) return lngSize;
  // With units of 4096, a size of 10000 leaves a remainder of 1808, so 2288 is added to give
  // 12288.
  const std::int32_t lngRemainder = lngSize % row->lngAllocUnit;
  if (lngRemainder == 0) return lngSize;
  return AddLong(lngSize, row->lngAllocUnit - lngRemainder);
}

void ComputeSectionSpace(common::Setup& setup, std::string_view strSection) {
  try {
    common::FileEntry fileEntry;
    common::DriveSpace* row = nullptr;  // the row of the last full line
    std::int32_t lngFileSpace = 0;
    for (std::int16_t i = 1; common::ParseFileEntry(setup, strSection, i, fileEntry); ++i) {
      // A line without a directory is a further piece of the split file begun above it: row, size
      // and replaced space keep that file's values.
      if (!fileEntry.strDestDir.empty()) {
        setup.diskSpace.fSpaceLastSplit = fileEntry.fSplit;
        const char chDrive = fileEntry.strDestDir.front();
        // The row has to exist before AllocatedSize is called, which would otherwise leave the
        // size unrounded.
        row = &DriveRow(setup, chDrive);
        lngFileSpace = AllocatedSize(setup, fileEntry.lngSize, std::string(1, chDrive));
        setup.diskSpace.lngBytesTotal = AddLong(setup.diskSpace.lngBytesTotal, lngFileSpace);
        const std::string strDestPath = fileEntry.strDestDir + fileEntry.strDestName;
        setup.diskSpace.lngSpaceReplaced =
            common::fFileExists(setup, strDestPath) ? CheckedLong(setup.files.FileLen(strDestPath)) : 0;
      }
      // The whole file's need counts once: at an ordinary line, or at the last piece of a split file.
      if (!fileEntry.fSplit && row != nullptr) {
        // The last piece is itself not marked split, so the flag of the file's full line decides.
        // The size is compared before the replaced file is taken off, because the joined temporary
        // file needs all of it.
        if (setup.diskSpace.fSpaceLastSplit && lngFileSpace > setup.diskSpace.lngLargestSplitFile) {
          setup.diskSpace.lngLargestSplitFile = lngFileSpace;
        }
        lngFileSpace -= setup.diskSpace.lngSpaceReplaced;
        // A new file smaller than the one it replaces needs nothing, and gives no credit to other
        // files. A need of 12288 over an existing 5000 bytes counts as 7288.
        if (lngFileSpace < 0) lngFileSpace = 0;
        row->lngNeeded = AddLong(row->lngNeeded, lngFileSpace);
      }
    }
  } catch (const RuntimeError& e) {
    common::ShowErrorMessage(setup, e.Description() + common::LFLF + common::LoadMessageText(400),
                             tk::MB_OK + tk::MB_ICONSTOP, setup.strMessageCaption);
    common::QuitSetup(setup, *setup.windows.frmMessage, common::kExitFatal);
  }
}

bool CheckDiskSpace(common::Setup& setup) {
  std::int64_t lngBest = 0;
  std::size_t intTempRow = std::string::npos;
  // strDriveLetters may grow no more here, but the dialog reads it: walk a copy of the letters.
  const std::string strLetters = setup.diskSpace.strDriveLetters;
  for (std::size_t k = 0; k < strLetters.size(); ++k) {
    const common::DriveSpace& row = setup.diskSpace.DriveSpaceTable[strLetters[k]];
    const std::int64_t lngLeft = static_cast<std::int64_t>(row.lngFree) - row.lngNeeded;
    if (lngLeft < 0) {
      if (!fSpaceDialogGoesOn(setup)) return false;
    } else if (setup.strTempCopyDir.empty()) {
      // Without a temporary directory the roomiest drive wins: 3000 left on C and 8000 on D choose
      // D. A tie keeps the earlier row, and a drive with nothing left is not chosen.
      if (lngLeft > lngBest) {
        lngBest = lngLeft;
        intTempRow = k;
      }
    } else if (SameDrive(setup.strTempCopyDir.front(), strLetters[k])) {
      intTempRow = k;
    }
  }

  if (intTempRow != std::string::npos) {
    const char chDrive = strLetters[intTempRow];
    common::DriveSpace& row = setup.diskSpace.DriveSpaceTable[chDrive];
    // Added to the row before the comparison, so that the window shows a shortage with the
    // temporary file included. The row keeps the addition, so another check on the same table
    // would count it twice.
    row.lngNeeded = AddLong(row.lngNeeded, setup.diskSpace.lngLargestSplitFile);
    if (row.lngFree < row.lngNeeded) {
      if (!fSpaceDialogGoesOn(setup)) return false;
    }
    // Set only when the installation goes on; after Change Drive it stays empty and the next check
    // chooses afresh.
    if (setup.strTempCopyDir.empty()) setup.strTempCopyDir = std::string(1, chDrive) + ":\\";
  }
  return true;
}

}  // namespace install
