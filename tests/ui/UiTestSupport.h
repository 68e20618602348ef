// Shared pieces of the dialog tests: a ready installer context, and the recorded drawing of a surface in the
// surface's own units, so that expectations read as the drawing code writes them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "common/Setup.h"
#include "platform/toolkit/Toolkit.h"
#include "support/SetupHarness.h"
#include "ui/Forms.h"

namespace uitest {

namespace tk = platform::toolkit;

// One drawing operation in the surface's units (pixels on a pixel-scale surface).
struct Stroke {
  tk::DrawOp::Kind kind;
  double x1, y1, x2, y2;
  tk::Color color;

  friend bool operator==(const Stroke& a, const Stroke& b) {
    return a.kind == b.kind && std::abs(a.x1 - b.x1) < 1e-6 && std::abs(a.y1 - b.y1) < 1e-6 &&
           std::abs(a.x2 - b.x2) < 1e-6 && std::abs(a.y2 - b.y2) < 1e-6 && a.color == b.color;
  }
  friend std::ostream& operator<<(std::ostream& os, const Stroke& s) {
    const char* kinds[] = {"Line", "Box", "FilledBox", "Text"};
    return os << kinds[static_cast<int>(s.kind)] << " (" << s.x1 << ", " << s.y1 << ")-(" << s.x2 << ", " << s.y2
              << ") colour " << std::hex << s.color << std::dec;
  }
};

inline std::vector<Stroke> Strokes(tk::Surface& surface, double twipsPerUnitX, double twipsPerUnitY) {
  std::vector<Stroke> out;
  for (const tk::DrawOp& op : surface.Drawing()) {
    out.push_back({op.kind, op.x1 / twipsPerUnitX, op.y1 / twipsPerUnitY, op.x2 / twipsPerUnitX, op.y2 / twipsPerUnitY,
                   op.color});
  }
  return out;
}

inline Stroke LineOf(double x1, double y1, double x2, double y2, tk::Color c) {
  return {tk::DrawOp::Kind::Line, x1, y1, x2, y2, c};
}
inline Stroke BoxOf(double x1, double y1, double x2, double y2, tk::Color c) {
  return {tk::DrawOp::Kind::Box, x1, y1, x2, y2, c};
}

class UiTest : public ::testing::Test {
 protected:
  testsupport::SetupHarness h;
  common::Setup& setup = h.setup;
  ui::Forms& forms = *h.setup.forms;
  tk::UserInput& user = h.toolkit.User();

  int Pointer() { return h.toolkit.TheScreen().MousePointer(); }
};

}  // namespace uitest
