// frmPath: the destination path dialog. The user types a path or picks a drive and a directory; OK validates
// the path, asks before a missing directory is created (later, by the installation), and hands it back.
#pragma once

#include <string>
#include <string_view>

#include "common/PathDialog.h"
#include "platform/toolkit/Form.h"

namespace common {
struct Setup;
}

namespace ui {

using common::ShowPathDialog;

class PathForm : public platform::toolkit::Form {
 public:
  explicit PathForm(common::Setup& setup);

  platform::toolkit::Label lblPrompt;
  platform::toolkit::Label lblPath;
  platform::toolkit::TextBox txtPath;
  platform::toolkit::Label lblDirs;
  platform::toolkit::DirListBox dirDirs;
  platform::toolkit::Label lblDrives;
  platform::toolkit::DriveListBox drvDrives;
  platform::toolkit::CommandButton cmdOK;
  platform::toolkit::CommandButton cmdCancel;

 protected:
  void Form_Load() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;

 private:
  void drvDrives_Change();
  void dirDirs_Change();
  void cmdOK_Click();
  void cmdCancel_Click();

  common::Setup& setup_;
  // Kept for the whole run: the re-entry guards of the two change handlers and the last drive that could be read.
  bool fDriveChanging_ = false;
  bool fDirChanging_ = false;
  std::string strLastGoodDrive_;
};

// The directory the installer itself runs from, in Windows terms: the Windows directory, where the first stage
// places everything the second stage reads.
std::string InstallerDirectory(common::Setup& setup);

}  // namespace ui
