// The windows of file installation, one object each, made when the installer starts and living until it ends:
// the copy progress window and the insufficient-disk-space dialog.
#pragma once

#include <memory>

#include "install/CopyWindow.h"
#include "install/DiskSpaceDialog.h"

namespace common {
struct Setup;
}

namespace install {

struct Forms {
  explicit Forms(common::Setup& setup);
  ~Forms();
  Forms(const Forms&) = delete;
  Forms& operator=(const Forms&) = delete;

 private:
  std::unique_ptr<CopyForm> copy_;
  std::unique_ptr<DiskSpaceForm> diskSpace_;

 public:
  CopyForm& frmCopy;
  DiskSpaceForm& frmDskSpace;
};

}  // namespace install
