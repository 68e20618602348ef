// The installer's windows, made for one setup object and handed to it: the forms of ui/, install/ and dbconvert/, and
// the plain references other subsystems use (setup.windows). The forms live as long as this object, which must not
// outlive the setup object; on destruction the setup object is left without windows again.
#pragma once

#include <memory>

namespace common {
struct Setup;
}
namespace ui {
struct Forms;
}
namespace install {
struct Forms;
}
namespace dbconvert {
struct Forms;
}

namespace driver {

class InstallerForms {
 public:
  explicit InstallerForms(common::Setup& setup);
  ~InstallerForms();
  InstallerForms(const InstallerForms&) = delete;
  InstallerForms& operator=(const InstallerForms&) = delete;

 private:
  common::Setup& setup_;
  std::unique_ptr<ui::Forms> uiForms_;
  std::unique_ptr<install::Forms> installForms_;
  std::unique_ptr<dbconvert::Forms> dbForms_;
};

}  // namespace driver
