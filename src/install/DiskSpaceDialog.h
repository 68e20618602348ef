// frmDskSpace: shown when a drive has less room than the installation needs there. It lists every drive of the
// disk-space table with the space required, available and still needed, in kilobytes, and offers to install
// anyway, to change the destination, or to leave. The rows are control arrays made when the form loads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/toolkit/Form.h"

namespace common {
struct Setup;
}

namespace install {

class DiskSpaceForm : public platform::toolkit::Form {
 public:
  explicit DiskSpaceForm(common::Setup& setup);

  platform::toolkit::Label lblNoSpace;
  platform::toolkit::Label lblDiskH;
  platform::toolkit::Label lblReqH;
  platform::toolkit::Label lblAvailH;
  platform::toolkit::Label lblNeedH;
  platform::toolkit::Shape shpHeading;
  platform::toolkit::Shape shpSpace;
  platform::toolkit::ControlArray<platform::toolkit::Label> lblDisk;
  platform::toolkit::ControlArray<platform::toolkit::Label> lblReq;
  platform::toolkit::ControlArray<platform::toolkit::Label> lblAvail;
  platform::toolkit::ControlArray<platform::toolkit::Label> lblNeed;
  platform::toolkit::CommandButton cmdChgDrv;
  platform::toolkit::CommandButton cmdInstall;
  platform::toolkit::CommandButton cmdExit;

 protected:
  void Form_Load() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;

 private:
  common::Setup& setup_;
};

// A byte count as whole kilobytes: "######0 K" (no thousands separator, at least one digit, rounded).
std::string FormatKilobytes(std::int64_t lngBytes);

}  // namespace install
