// The exit code with which a call ended the installation.
#pragma once

#include <functional>
#include <optional>

#include "common/Quit.h"

namespace testsupport {

// The code the call ended the installation with; nothing when it returned.
inline std::optional<int> ExitCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const common::SetupExit& exit) {
    return exit.Code();
  }
  return std::nullopt;
}

}  // namespace testsupport
