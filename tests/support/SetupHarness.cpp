/*
 * Builds a whole installer context in one constructor: a prefix under a temporary root, a machine
 * opened over it, and the toolkit, support library and setup on top. Members are made in the order
 * the header declares them, so each can use the earlier ones, and the temporary root goes last.
 * The file methods turn Windows paths into host paths through the machine.
 */
#include "support/SetupHarness.h"

#include "support/Files.h"
#include "support/MachineOptions.h"
#include "support/Programs.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The environment comes separately because the constructor has already moved it out of harness
// when it calls this.
platform::kernel::Machine MakeMachine(const fs::path& prefixDir, const fs::path& viewer, const HarnessOptions& harness,
                                      std::shared_ptr<FakeDiskFigures> disks,
                                      const std::map<std::string, std::string>* environment) {
  const platform::registry::Arch arch = harness.arch;
  // Links are copied as links; following them would copy whatever the prefix's drive links point
  // at.
  if (harness.templatePrefix) {
    fs::copy(*harness.templatePrefix, prefixDir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  platform::kernel::MachineOptions options = TestMachineOptions();
  options.createIfMissing = true;
  options.newPrefixArch = arch;
  options.diskFigures = std::move(disks);
  options.wineProgram = harness.wineProgram;  // empty: no Wine, unless the test asks for it
  options.textViewer = fs::path();
  if (harness.recordingTextViewer) {
    WriteRecordingProgram(viewer);
    options.textViewer = viewer;
  }
  options.environment = EnvironmentOf(*environment);
  return platform::kernel::Machine::Open(prefixDir, std::move(options));
}

}  // namespace

SetupHarness::SetupHarness(HarnessOptions options)
    : prefixDir(root.Path() / "prefix"),
      viewer(root.Path() / "viewer"),
      disks(HarnessDiskFigures()),
      environment(std::move(options.environment)),
      machine(MakeMachine(prefixDir, viewer, options, disks, &environment)),
      files(machine),
      toolkit(backend),
      driver(toolkit),
      support(machine),
      setup(machine, files, toolkit, support),
      forms(setup) {
  // The driver needs the toolkit and the toolkit the backend, so the backend can get its driver
  // only once all three exist.
  backend.SetDriver(&driver);
}

SetupHarness::~SetupHarness() = default;

fs::path SetupHarness::Host(std::string_view windowsPath) const {
  return machine.HostPath(windowsPath, platform::kernel::Existence::Any);
}

void SetupHarness::WriteFile(std::string_view windowsPath, std::string_view contents) const {
  testsupport::WriteFile(Host(windowsPath), contents);
}

std::string SetupHarness::ReadFile(std::string_view windowsPath) const {
  return testsupport::ReadFile(Host(windowsPath));
}

bool SetupHarness::Exists(std::string_view windowsPath) const { return machine.Resolve(windowsPath).exists; }

fs::path SetupHarness::MapDrive(char letter, platform::UINT type) {
  // 'D' gives drive_d, beside the prefix; mapping a letter again reuses its directory.
  fs::path dir = root.Path() / (std::string("drive_") + static_cast<char>(std::tolower(letter)));
  fs::create_directories(dir);
  machine.MapDrive(letter, dir, type);
  return dir;
}

}  // namespace testsupport
