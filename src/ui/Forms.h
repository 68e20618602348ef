// The installer's windows, one object each, made when the installer starts and living until it ends. A form that
// is not loaded has no window; loading it gives it its designed look again.
#pragma once

#include <memory>

namespace common { struct Setup; }

namespace ui {

struct Forms {
  explicit Forms(common::Setup& setup);
  ~Forms();
  Forms(const Forms&) = delete;
  Forms& operator=(const Forms&) = delete;
};

}  // namespace ui
