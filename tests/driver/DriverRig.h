// A complete installer context for the driver's tests, like the shared harness but with programs that record how
// they were started: the removal utility stand-in and the text viewer behind notepad each write their arguments
// to a file, so a test can see what the installer started and with which command line. Message boxes are answered
// by rules on their text; modal forms by a callback.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Setup.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/headless/HeadlessBackend.h"
#include "support/Files.h"
#include "support/MachineOptions.h"
#include "support/Programs.h"
#include "support/SetupHarness.h"
#include "support/TempDir.h"

namespace drivertest {

namespace fs = std::filesystem;
namespace tk = platform::toolkit;

// Answers message boxes: the first rule whose text occurs in the box answers it (a rule with several answers
// gives them in turn and keeps the last); boxes with one button are answered with it; others stay unanswered.
class Answers : public tk::headless::Driver {
 public:
  Answers& When(std::string textPart, std::vector<int> answers) {
    rules_.push_back({std::move(textPart), std::deque<int>(answers.begin(), answers.end())});
    return *this;
  }
  std::function<bool(tk::Form&)> onModal;
  // Runs when a box is shown, before it is answered (the user doing something while it is up).
  std::function<void(const tk::MessageBoxRequest&)> onBox;

  bool OnModal(tk::Form& form) override { return onModal ? onModal(form) : false; }
  std::optional<int> OnMessageBox(const tk::MessageBoxRequest& box) override {
    boxes.push_back(box);
    if (onBox) onBox(box);
    for (Rule& rule : rules_) {
      if (box.text.find(rule.textPart) == std::string::npos) continue;
      const int answer = rule.answers.front();
      if (rule.answers.size() > 1) rule.answers.pop_front();
      return answer;
    }
    if (tk::MessageBoxButtons(box.style).size() == 1) return tk::MessageBoxButtons(box.style).front();
    return std::nullopt;
  }

  std::vector<tk::MessageBoxRequest> boxes;

 private:
  struct Rule {
    std::string textPart;
    std::deque<int> answers;
  };
  std::vector<Rule> rules_;
};

using testsupport::RecordedArguments;
using testsupport::WriteRecordingProgram;

class Rig {
 public:
  Rig()
      : prefixDir(root.Path() / "prefix"),
        viewer(root.Path() / "viewer"),
        disks(testsupport::HarnessDiskFigures()),
        machine(Open(prefixDir, viewer, disks, environment)),
        files(machine),
        toolkit(backend),
        support(machine),
        setup(machine, files, toolkit, support) {
    backend.SetDriver(&answers);
    toolkit.SetTitle(kProgramTitle);
    environment["DISPLAY"] = ":0";  // notepad then starts the viewer
  }

  // The title a box shows when it was given none.
  static constexpr const char* kProgramTitle = "(program title)";

  fs::path Host(std::string_view windowsPath) const {
    return machine.HostPath(windowsPath, platform::kernel::Existence::Any);
  }
  void WriteFile(std::string_view windowsPath, std::string_view contents) const {
    testsupport::WriteFile(Host(windowsPath), contents);
  }
  bool Exists(std::string_view windowsPath) const { return machine.Resolve(windowsPath).exists; }
  // A recording program at a Windows path.
  fs::path PlaceRecordingProgram(std::string_view windowsPath) const {
    const fs::path host = Host(windowsPath);
    WriteRecordingProgram(host);
    return host;
  }

  testsupport::TempDir root;
  fs::path prefixDir;
  fs::path viewer;
  std::map<std::string, std::string> environment;
  std::shared_ptr<testsupport::FakeDiskFigures> disks;
  platform::kernel::Machine machine;
  platform::runtime::Files files;
  tk::headless::HeadlessBackend backend;
  tk::Toolkit toolkit;
  Answers answers;
  platform::support::SupportLibrary support;
  common::Setup setup;
  driver::InstallerForms forms{setup};
  // What the run reported as it left after an unanswered prompt.
  std::vector<std::string> problems;

 private:
  static platform::kernel::Machine Open(const fs::path& prefixDir, const fs::path& viewer,
                                        std::shared_ptr<testsupport::FakeDiskFigures> disks,
                                        std::map<std::string, std::string>& environment) {
    WriteRecordingProgram(viewer);
    platform::kernel::MachineOptions options = testsupport::TestMachineOptions();
    options.createIfMissing = true;
    options.diskFigures = std::move(disks);
    options.textViewer = viewer;
    options.environment = testsupport::EnvironmentOf(environment);
    return platform::kernel::Machine::Open(prefixDir, std::move(options));
  }
};

}  // namespace drivertest
