// The two windows of the database conversion.
//
// frmDBConvert asks for the directory of the old catalogue and starts the conversion with the install picture as
// its button; its Exit button leaves without converting. frmDBProgress shows the table and record being
// converted and offers Cancel, which only raises a flag: the conversion looks at it once per record and rolls
// back. Both windows treat their close box as the installer's Exit.
#pragma once

#include <memory>

#include "common/PictureButton.h"
#include "platform/toolkit/Form.h"

namespace common {
struct Setup;
}

namespace dbconvert {

class DBConvertForm : public platform::toolkit::Form {
 public:
  explicit DBConvertForm(common::Setup& setup);

  platform::toolkit::Label lblBegin;
  platform::toolkit::PictureBox picInstallContainer;
  platform::toolkit::PictureBox picInstall;
  platform::toolkit::Label lblInstallMsg;
  platform::toolkit::Frame fraDir;
  platform::toolkit::Label lblDestDir;
  platform::toolkit::CommandButton cmdChDir;
  platform::toolkit::CommandButton cmdExit;

  common::PictureButton& InstallButton() { return installButton_; }

 protected:
  void Form_Load() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;

 private:
  void cmdChDir_Click();

  common::Setup& setup_;
  common::PictureButton installButton_;
};

class DBProgressForm : public platform::toolkit::Form {
 public:
  explicit DBProgressForm(common::Setup& setup);

  platform::toolkit::Label lblConvert;
  platform::toolkit::Label lblConvert2;
  platform::toolkit::Label lblCurRecCount;
  platform::toolkit::Label Label2;
  platform::toolkit::Label lblTotalRecCount;
  platform::toolkit::PictureBox picStatus;
  platform::toolkit::CommandButton cmdExit;

 protected:
  void Form_Load() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;

 private:
  common::Setup& setup_;
};

struct Forms {
  explicit Forms(common::Setup& setup);
  ~Forms();
  Forms(const Forms&) = delete;
  Forms& operator=(const Forms&) = delete;

 private:
  std::unique_ptr<DBConvertForm> convert_;
  std::unique_ptr<DBProgressForm> progress_;

 public:
  DBConvertForm& frmDBConvert;
  DBProgressForm& frmDBProgress;
};

// Centres frmDBProgress, shows it without making it modal, repaints it and gives its Cancel button the focus.
void ShowDBProgress(common::Setup& setup);

}  // namespace dbconvert
