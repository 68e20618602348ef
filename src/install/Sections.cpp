#include "install/Sections.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "common/FileNames.h"
#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/PlatformTests.h"
#include "common/Quit.h"
#include "common/RemoteServers.h"
#include "common/Setup.h"
#include "common/SetupList.h"
#include "install/CopyWindow.h"
#include "install/Directories.h"
#include "install/DiskSpace.h"
#include "install/FileCopy.h"
#include "install/InstallForms.h"
#include "install/SharedFiles.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Convert.h"
#include "platform/runtime/Files.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/version/Version.h"

namespace install {

namespace {

namespace tk = platform::toolkit;
using common::LoadMessageText;
using platform::RuntimeError;
using platform::text::EqualsNoCase;

// The run time's "out of string space", which a buffer that cannot be had raises.
constexpr int kErrOutOfMemory = 14;
constexpr std::size_t kFirstChunk = 0xFC00;
constexpr std::size_t kSmallestChunk = 4096;
constexpr int kStyleAbortRetryIgnore = tk::MB_ABORTRETRYIGNORE + tk::MB_ICONEXCLAMATION + tk::MB_DEFBUTTON2;

// Runs one statement whose run-time error is passed over.
template <class Statement>
void Ignoring(Statement statement) {
  try {
    statement();
  } catch (const RuntimeError&) {
  }
}

CopyForm& TheCopyForm(common::Setup& setup) { return setup.installForms->frmCopy; }

std::vector<platform::BYTE> DefaultChunk(std::size_t size) {
  try {
    return std::vector<platform::BYTE>(size);
  } catch (const std::bad_alloc&) {
    throw RuntimeError(kErrOutOfMemory);
  }
}

// A file installed from a line: the manager programs are remembered for their icons, and a file with a
// registration text goes onto the registration list.
void RecordInstalledFile(common::Setup& setup, std::string_view strSection, std::int16_t intLine,
                         const std::string& strDestDir, const std::string& strDestName, std::string strRegister) {
  if (EqualsNoCase(strDestName, "AUTMGR32.EXE")) {
    setup.strAutMgrPath = strDestDir + "AUTMGR32.EXE";
  } else if (EqualsNoCase(strDestName, "RACMGR32.EXE")) {
    setup.strRacMgrPath = strDestDir + "RACMGR32.EXE";
  }
  if (strRegister.empty()) return;

  setup.RegistrationList.emplace_back();
  common::RegistrationEntry& entry = setup.RegistrationList.back();
  entry.strFilename = strDestDir + strDestName;
  if (EqualsNoCase(strRegister, "$(DLLSELFREGISTER)") || EqualsNoCase(strRegister, "$(EXESELFREGISTER)")) {
    // Registered by the component itself.
  } else if (EqualsNoCase(strRegister, "$(REMOTE)")) {
    if (!common::fReadRemoteServerInfo(setup, strSection, intLine, entry)) {
      common::ShowErrorMessage(setup, LoadMessageText(470, strDestName, "Remote" + std::to_string(intLine)),
                               tk::MB_OK + tk::MB_ICONEXCLAMATION, setup.strSetupCaption);
      common::QuitSetup(setup, *setup.windows.frmConductor, common::kExitFatal);
    }
  } else if (strRegister.find('\\') == std::string::npos) {
    // A bare registry-file name lies beside the file it registers.
    strRegister = strDestDir + strRegister;
  }
  entry.strRegister = strRegister;
}

// Offers the files of the lines after the current one for copying ahead while the sequence decides about the
// current one; the copies are used only where the sequence, deciding as always, copies that very file there.
// The window never reaches past a line that would ask for another disk or read a split file, the media must be
// a fixed drive, and whatever is about to ask the user (a message box, a modal window) drops every copy first:
// the user may change the media meanwhile, or leave.
class CopiesAhead : public tk::Observer {
 public:
  CopiesAhead(common::Setup& setup, std::string_view strSection) : setup_(setup), section_(strSection) {
    setup_.toolkit.AddObserver(*this);
  }
  ~CopiesAhead() override {
    setup_.toolkit.RemoveObserver(*this);
    setup_.version.DiscardCopiesAhead();
  }
  CopiesAhead(const CopiesAhead&) = delete;
  CopiesAhead& operator=(const CopiesAhead&) = delete;

  // The sequence is at line intLine: what was offered for the lines before it goes, and the window is filled.
  void Reached(std::int16_t intLine) {
    setup_.version.DropCopiesAheadBefore(static_cast<std::uint64_t>(intLine));
    // The Windows 95 family asks for short names, which need the empty file under the name: nothing to gain.
    if (!common::fIsWindowsNT(setup_)) return;
    // The line's source is read next (its version): through the descriptor its copy was made with.
    setup_.version.LendCopyAheadSource(static_cast<std::uint64_t>(intLine));
    // Filled a few at a time, so that the worker is woken once for several files.
    if (next_ > intLine && setup_.version.CopiesAheadPending() > kRefillAt) return;
    std::int32_t j = std::max<std::int32_t>(next_, intLine + 1);
    const std::int32_t last = std::min<std::int32_t>(intLine + kLookAhead, std::numeric_limits<std::int16_t>::max());
    for (; j <= last; ++j) {
      bool fEnd = false;
      const std::optional<common::FileLinePeek> peek =
          common::PeekFileLine(setup_, section_, static_cast<std::int16_t>(j), fEnd);
      if (fEnd || !peek || peek->intDisk != setup_.intCurrentDisk) break;
      const auto offered =
          setup_.version.OfferCopyAhead(static_cast<std::uint64_t>(j), setup_.strMediaDir + peek->strSrcName,
                                        peek->strDestDir, peek->strDestName, static_cast<std::uint64_t>(peek->lngSize));
      if (offered == platform::version::VersionService::Offered::WindowFull) break;
    }
    next_ = j;
  }

  void MessageBoxShowing(const tk::MessageBoxRequest&) override { Drop(); }
  void FormShown(tk::Form&, bool modal) override {
    if (modal) Drop();
  }

 private:
  // How far past the current line the window may look.
  static constexpr std::int32_t kLookAhead = 16;
  static constexpr std::size_t kRefillAt = 4;

  void Drop() {
    setup_.version.DiscardCopiesAhead();
    next_ = 0;
  }

  common::Setup& setup_;
  std::string section_;
  std::int32_t next_ = 0;
};

const char* LogKeyOf(const common::FileEntry& fileEntry) {
  if (fileEntry.fShared) return "SharedFile";
  if (fileEntry.fSystem) return "SystemFile";
  return "PrivateFile";
}

}  // namespace

void InstallFileSection(common::Setup& setup, std::string_view strSection) {
  CopyForm& frmCopy = TheCopyForm(setup);
  const std::string strTempPath = setup.strTempCopyDir + kTempCopyName;

  common::FileEntry fileEntry;
  std::int16_t intFileState = 0;
  std::string strLastDestName;
  std::string strSrcDir, strSrcName, strDestDir, strDestName, strRegister;
  bool fSplitPending = false;
  std::int32_t lngFileSpace = 0;
  CopiesAhead copiesAhead(setup, strSection);

  // The line number is a 16-bit counter: past line 32767 it overflows, outside the statements whose errors are
  // ignored, and the sequence's handler reports it instead of the section ending early as if complete.
  for (std::int16_t i = 1;; platform::runtime::IncrementInt(i)) {
    bool fLine = false;
    try {
      fLine = common::ParseFileEntry(setup, strSection, i, fileEntry);
    } catch (const RuntimeError&) {
      continue;  // a line that cannot be read is passed over like any failing statement
    }
    if (!fLine) break;
    copiesAhead.Reached(i);

    bool fUpToDate = false;
    // A further piece of a split file that is being skipped: nothing to do but the progress.
    const bool fSkippedPiece = intFileState == kSkipped && fileEntry.strDestDir.empty() &&
                               EqualsNoCase(fileEntry.strDestName, strLastDestName);
    if (!fSkippedPiece) {
      intFileState = 0;
      if (fileEntry.intDisk != setup.intCurrentDisk || !common::fDirExists(setup, setup.strMediaDir)) {
        PromptForDisk(setup, fileEntry.intDisk, fileEntry.strSrcName);
      }
      strSrcName = fileEntry.strSrcName;
      strSrcDir = setup.strMediaDir;

      if (!fileEntry.strDestDir.empty()) {
        fSplitPending = fileEntry.fSplit;
        strDestDir = fileEntry.strDestDir;
        strDestName = fileEntry.strDestName;
        if (!MakePath(setup, strDestDir)) intFileState = kSkipped;
        const bool fActionOpen = intFileState != kSkipped;
        if (fActionOpen) {
          Ignoring([&] { strDestDir = common::GetLongPath(setup, strDestDir); });
          frmCopy.lblDestFile.SetCaption(strDestDir + strDestName);
          frmCopy.lblDestFile.Refresh();
          common::NewLogAction(setup, LogKeyOf(fileEntry), common::Q(strDestDir + strDestName));
          if (!fileEntry.fShared && !fileEntry.fSystem) WarnReplaceExisting(setup, strDestDir + strDestName);
        }
        if (EqualsNoCase(strDestName, setup.strAppExe)) setup.strAppExeDir = strDestDir;
        if (EqualsNoCase(strDestName, "CTL3D32.DLL") && !common::fIsWindowsNT(setup)) {
          intFileState = kSkipped;
          common::WriteLogNote(setup, LoadMessageText(2208, strDestName));
          // Only an action that was opened can be aborted.
          if (fActionOpen) common::AbortLogAction(setup);
        }
        strRegister = fileEntry.strRegister;
        Ignoring([&] { lngFileSpace = AllocatedSize(setup, fileEntry.lngSize, fileEntry.strDestDir); });

        if (intFileState != kSkipped) {
          std::optional<common::VersionInfo> srcVersion;
          Ignoring([&] { srcVersion = GetSourceVersion(setup, fileEntry.Version, strSrcDir + strSrcName); });
          bool fCurrent = false;
          Ignoring([&] {
            fCurrent = fIsFileUpToDate(setup, srcVersion, strDestDir + strDestName,
                                       EqualsNoCase(strRegister, "$(REMOTE)"), fileEntry.varDate);
          });
          if (fCurrent) {
            intFileState = kSkipped;
            fUpToDate = true;
            if (!setup.fAppPresent) {
              Ignoring([&] { CountSharedFile(setup, strDestDir + strDestName, fileEntry.fShared, true); });
              common::AddLogActionNote(setup, LoadMessageText(2000));
              common::CommitLogAction(setup);
            } else {
              common::AbortLogAction(setup);
            }
          }
        }

        if (intFileState != kSkipped && fSplitPending) {
          setup.sections.intTempFileNo = OpenTempCopyFile(setup);
          if (setup.sections.intTempFileNo == -1) {
            setup.sections.intTempFileNo = 0;
            intFileState = kSkipped;
            common::AbortLogAction(setup);
          }
        }
      }

      if (fSplitPending) {
        if (intFileState != kSkipped && AppendToTempFile(setup, strSrcDir + strSrcName) == kSkipped) {
          intFileState = kSkipped;
          common::AbortLogAction(setup);
        }
        if (intFileState == kSkipped && setup.sections.intTempFileNo != 0) {
          Ignoring([&] { setup.files.Close(setup.sections.intTempFileNo); });
          setup.sections.intTempFileNo = 0;
        }
        fSplitPending = fileEntry.fSplit;
      }

      if (!fSplitPending) {
        if (setup.sections.intTempFileNo != 0) {
          Ignoring([&] { setup.files.Close(setup.sections.intTempFileNo); });
          strSrcDir = setup.strTempCopyDir;
          strSrcName = kTempCopyName;
        }
        if (intFileState != kSkipped) {
          intFileState =
              InstallOneFile(setup, strSrcDir, strDestDir, strSrcName, strDestName, fileEntry.fShared) ? 0 : kSkipped;
        }
        if (intFileState == 0 || fUpToDate) {
          RecordInstalledFile(setup, strSection, i, strDestDir, strDestName, strRegister);
        }
        if (setup.sections.intTempFileNo != 0) {
          Ignoring([&] { setup.files.Kill(strTempPath); });
          setup.sections.intTempFileNo = 0;
        }
      }

      strLastDestName = fileEntry.strDestName;
    }

    if (!fileEntry.fSplit) {
      // A sum beyond 32 bits is an overflow, passed over like any failing statement: the count stays.
      const std::int64_t lngCopied = static_cast<std::int64_t>(setup.sections.lngBytesCopied) + lngFileSpace;
      if (lngCopied <= std::numeric_limits<std::int32_t>::max()) {
        setup.sections.lngBytesCopied = static_cast<std::int32_t>(lngCopied);
      }
      // Without a total the fraction cannot be formed, and the bar stays as it is.
      if (setup.diskSpace.lngBytesTotal != 0) {
        const double dblFraction = static_cast<double>(setup.sections.lngBytesCopied) / setup.diskSpace.lngBytesTotal;
        Ignoring([&] { UpdateProgress(setup, frmCopy.picStatus, static_cast<float>(dblFraction)); });
      }
    }
    setup.toolkit.DoEvents();
  }
}

void PromptForDisk(common::Setup& setup, std::int16_t intDisk, std::string_view strFile) {
  std::string strDrive = setup.strMediaDir.substr(0, 2);
  if (setup.sections.intSrcDriveType == 0) {
    if (common::fIsUNCPath(strDrive)) {
      setup.sections.intSrcDriveType = platform::kernel::DRIVE_REMOTE;
    } else {
      const std::string strRoot = strDrive.substr(0, 1) + ":\\";
      setup.sections.intSrcDriveType = static_cast<std::int16_t>(setup.machine.GetDriveTypeA(strRoot.c_str()));
    }
  }
  if (setup.sections.intSrcDriveType == platform::kernel::DRIVE_REMOTE) strDrive = setup.strMediaDir;

  if (setup.sections.intSrcDriveType != platform::kernel::DRIVE_FIXED) {
    while (!common::fFileExists(setup, setup.strMediaDir + std::string(strFile))) {
      std::string strText;
      if (setup.sections.intSrcDriveType == platform::kernel::DRIVE_REMOTE) {
        strText = LoadMessageText(445) + strDrive;
      } else {
        // Removable disks, and media of any other kind (a CD-ROM among them), are asked for by their number.
        strText = LoadMessageText(423) + common::LF + LoadMessageText(424) + std::to_string(intDisk) +
                  LoadMessageText(425) + strDrive;
      }
      setup.toolkit.Beep();
      if (common::ShowMessage(setup, strText, tk::MB_OKCANCEL + tk::MB_ICONEXCLAMATION, setup.strMessageCaption) ==
          tk::IDCANCEL) {
        common::QuitSetup(setup, TheCopyForm(setup), common::kExitUserLeft);
      }
    }
  }
  setup.intCurrentDisk = intDisk;
}

std::int16_t OpenTempCopyFile(common::Setup& setup) {
  const std::string strTempPath = setup.strTempCopyDir + kTempCopyName;
  for (;;) {
    Ignoring([&] { setup.files.Kill(strTempPath); });
    try {
      const int intFileNo = setup.files.FreeFile();
      setup.files.Open(strTempPath, platform::runtime::OpenMode::Binary, intFileNo,
                       platform::runtime::OpenAccess::Write);
      return static_cast<std::int16_t>(intFileNo);
    } catch (const RuntimeError&) {
    }
    const std::string strText = LoadMessageText(421) + common::LFLF + strTempPath + common::LFLF + LoadMessageText(422);
    const std::int16_t intAnswer =
        common::ShowErrorMessage(setup, strText, kStyleAbortRetryIgnore, setup.strMessageCaption);
    if (intAnswer == tk::IDABORT) {
      common::QuitSetup(setup, TheCopyForm(setup), common::kExitUserAborted);
    } else if (intAnswer == tk::IDIGNORE) {
      return -1;
    }
  }
}

std::int16_t AppendToTempFile(common::Setup& setup, std::string_view strPath, const ChunkAllocator& allocate) {
  if (CheckSourceFile(setup, strPath) == kSourceIgnored) return kSkipped;

  const std::string strPiece(strPath);
  const auto Allocate = [&](std::size_t size) { return allocate ? allocate(size) : DefaultChunk(size); };

  // The steps of the copy, so that a failing one can be run again after the user's Retry.
  enum class Step { Length, Open, FirstBuffer, NextChunk, Reallocate, Read, Write };
  Step step = Step::Length;
  int intStage = 0;
  std::int64_t lngRemaining = 0;
  std::int64_t lngDone = 0;
  std::int64_t lngWriteAt = 0;
  int intPieceNo = 0;
  std::size_t lngChunk = kFirstChunk;
  std::vector<platform::BYTE> buffer;

  for (;;) {
    try {
      switch (step) {
        case Step::Length:
          intStage = 0;
          lngRemaining = setup.files.FileLen(strPiece);
          intStage = 1;
          step = Step::Open;
          break;
        case Step::Open:
          intPieceNo = setup.files.FreeFile();
          setup.files.Open(strPiece, platform::runtime::OpenMode::Binary, intPieceNo,
                           platform::runtime::OpenAccess::Read);
          // Pieces go one after the other; each write names its place, so that a retried write lands there again.
          lngWriteAt = setup.files.Lof(setup.sections.intTempFileNo) + 1;
          step = Step::FirstBuffer;
          break;
        case Step::FirstBuffer:
          buffer = Allocate(lngChunk);
          step = Step::NextChunk;
          break;
        case Step::NextChunk:
          if (lngRemaining == 0) {
            Ignoring([&] { setup.files.Close(intPieceNo); });
            return kAppended;
          }
          if (static_cast<std::int64_t>(lngChunk) > lngRemaining) {
            lngChunk = static_cast<std::size_t>(lngRemaining);
            step = Step::Reallocate;
          } else {
            step = Step::Read;
          }
          break;
        case Step::Reallocate:
          buffer = Allocate(lngChunk);
          step = Step::Read;
          break;
        case Step::Read: {
          intStage = 2;
          std::vector<platform::BYTE> data = setup.files.Get(intPieceNo, lngChunk, lngDone + 1);
          // A piece that got shorter while it was read cannot be joined.
          if (data.size() < lngChunk) throw RuntimeError(platform::errInputPastEnd);
          if (buffer.size() < lngChunk) buffer = Allocate(lngChunk);
          std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(lngChunk), buffer.begin());
          step = Step::Write;
          break;
        }
        case Step::Write:
          intStage = 3;
          setup.files.Put(setup.sections.intTempFileNo, buffer.data(), lngChunk, lngWriteAt + lngDone);
          lngDone += static_cast<std::int64_t>(lngChunk);
          lngRemaining -= static_cast<std::int64_t>(lngChunk);
          step = Step::NextChunk;
          break;
      }
      continue;
    } catch (const RuntimeError& e) {
      if (e.Number() == kErrOutOfMemory) {
        lngChunk /= 2;
        if (lngChunk >= kSmallestChunk) {
          if (step == Step::Read || step == Step::Write) step = Step::Reallocate;
          continue;
        }
        intStage = 4;
      }

      std::string strReason;
      switch (intStage) {
        case 1:
          strReason = LoadMessageText(403);
          break;
        case 2:
          strReason = LoadMessageText(404);
          break;
        case 3:
          strReason = LoadMessageText(405);
          break;
        case 4:
          strReason = LoadMessageText(437);
          break;
        default:
          break;
      }
      std::string strText = e.Description() + common::LFLF + strReason + common::LF + strPiece;
      if (intStage == 3) strText += common::LFLF + LoadMessageText(406);
      const std::int16_t intAnswer =
          common::ShowErrorMessage(setup, strText, kStyleAbortRetryIgnore, setup.strMessageCaption);
      if (intAnswer == tk::IDABORT) {
        common::QuitSetup(setup, TheCopyForm(setup), common::kExitUserAborted);
      } else if (intAnswer == tk::IDIGNORE) {
        Ignoring([&] { setup.files.Close(intPieceNo); });
        return kSkipped;
      }
      // Retry, or a declined quit: the failing step runs again.
    }
  }
}

void WarnReplaceExisting(common::Setup& setup, std::string_view strPath) {
  if (setup.sections.fReplaceWarned || !common::fFileExists(setup, strPath)) return;
  const std::string strText =
      std::string(strPath) + common::LFLF + LoadMessageText(457) + common::LFLF + LoadMessageText(459);
  for (;;) {
    if (common::ShowErrorMessage(setup, strText, tk::MB_YESNO + tk::MB_ICONEXCLAMATION, setup.strSetupCaption) !=
        tk::IDYES) {
      setup.sections.fReplaceWarned = true;
      return;
    }
    common::ShowErrorMessage(setup, LoadMessageText(460), tk::MB_OK, setup.strSetupCaption);
    common::QuitSetup(setup, TheCopyForm(setup), common::kExitFatal);
  }
}

}  // namespace install
