#include "support/SetupHarness.h"

#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

platform::kernel::Machine MakeMachine(const fs::path& prefixDir, const HarnessOptions& harness,
                                      std::shared_ptr<FakeDiskFigures> disks,
                                      const std::map<std::string, std::string>* environment) {
  const platform::registry::Arch arch = harness.arch;
  if (harness.templatePrefix) {
    fs::copy(*harness.templatePrefix, prefixDir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  platform::kernel::MachineOptions options;
  options.createIfMissing = true;
  options.newPrefixArch = arch;
  options.userName = "tester";
  options.diskFigures = std::move(disks);
  options.wineProgram = harness.wineProgram;  // empty: no Wine, unless the test asks for it
  options.textViewer = fs::path();
  options.environment = [environment](std::string_view name) -> std::optional<std::string> {
    auto it = environment->find(std::string(name));
    if (it == environment->end()) return std::nullopt;
    return it->second;
  };
  return platform::kernel::Machine::Open(prefixDir, std::move(options));
}

}  // namespace

SetupHarness::SetupHarness(HarnessOptions options)
    : prefixDir(root.Path() / "prefix"),
      disks(HarnessDiskFigures()),
      environment(std::move(options.environment)),
      machine(MakeMachine(prefixDir, options, disks, &environment)),
      files(machine),
      toolkit(backend),
      driver(toolkit),
      support(machine),
      setup(machine, files, toolkit, support),
      forms(setup) {
  backend.SetDriver(&driver);
}

SetupHarness::~SetupHarness() = default;

fs::path SetupHarness::Host(std::string_view windowsPath) const {
  return machine.HostPath(windowsPath, platform::kernel::Existence::Any);
}

void SetupHarness::WriteFile(std::string_view windowsPath, std::string_view contents) const {
  fs::path host = Host(windowsPath);
  fs::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string SetupHarness::ReadFile(std::string_view windowsPath) const {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool SetupHarness::Exists(std::string_view windowsPath) const { return machine.Resolve(windowsPath).exists; }

fs::path SetupHarness::MapDrive(char letter, platform::UINT type) {
  fs::path dir = root.Path() / (std::string("drive_") + static_cast<char>(std::tolower(letter)));
  fs::create_directories(dir);
  machine.MapDrive(letter, dir, type);
  return dir;
}

}  // namespace testsupport
