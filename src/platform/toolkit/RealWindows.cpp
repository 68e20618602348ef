#include "platform/toolkit/RealWindows.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace platform::toolkit {

namespace fs = std::filesystem;

namespace {

// Where the module may be, in the order it is looked for.
std::vector<fs::path> ModuleCandidates() {
  std::vector<fs::path> places;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    places.push_back(self.parent_path() / kWindowsModuleFile);
    places.push_back(self.parent_path() / ".." / "lib" / "melodora32" / kWindowsModuleFile);
  }
#ifdef ML_TOOLKIT_QT_INSTALL_DIR
  places.push_back(fs::path(ML_TOOLKIT_QT_INSTALL_DIR) / kWindowsModuleFile);
#endif
#ifdef ML_TOOLKIT_QT_BUILD_DIR
  // A program run from the build tree, or a copy of it placed elsewhere (the removal utility in a prefix).
  places.push_back(fs::path(ML_TOOLKIT_QT_BUILD_DIR) / kWindowsModuleFile);
#endif
  return places;
}

// The module's handle, loaded once: a program that links it directly has it already.
void* LoadModule(std::string& whyNot) {
  if (void* loaded = ::dlopen(kWindowsModuleFile, RTLD_NOW | RTLD_NOLOAD)) return loaded;
  std::string failed;
  for (const fs::path& place : ModuleCandidates()) {
    std::error_code ec;
    if (!fs::is_regular_file(place, ec)) continue;
    if (void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* error = ::dlerror();
    if (failed.empty()) failed = error ? error : place.string() + " cannot be loaded";
  }
  whyNot = failed.empty() ? std::string("the real windows' module ") + kWindowsModuleFile + " is not installed"
                          : std::string("the real windows' module cannot be loaded: ") + failed;
  return nullptr;
}

}  // namespace

bool RealWindowsBuilt() {
#ifdef ML_HAVE_QT_TOOLKIT
  return true;
#else
  return false;
#endif
}

std::unique_ptr<Backend> OpenRealWindows(const WindowsRequest& request, std::string& whyNot) {
  if (!RealWindowsBuilt()) {
    whyNot = std::string("this build has no real windows (the module ") + kWindowsModuleFile + " was not built)";
    return nullptr;
  }
  void* module = LoadModule(whyNot);
  if (!module) return nullptr;
  auto entry = reinterpret_cast<WindowsModuleEntry>(::dlsym(module, kWindowsModuleEntry));
  if (!entry) {
    whyNot = std::string("the real windows' module ") + kWindowsModuleFile + " has no entry " + kWindowsModuleEntry;
    return nullptr;
  }
  std::string reason;
  std::unique_ptr<Backend> backend(entry(kWindowsInterface, &request, &reason));
  if (!backend) whyNot = reason.empty() ? std::string("the real windows cannot be opened") : reason;
  return backend;
}

}  // namespace platform::toolkit
