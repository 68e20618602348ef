// How a run meets its user, chosen through the environment (the installer's command line is fixed):
//   ML_RESPONSE_FILE  answer every prompt from this response file, headless
//   ML_TRANSCRIPT     write a transcript of the run to this file
//   ML_TOOLKIT        "headless" or "qt"; without it, headless when a response file is given
// The program's main reads the environment once and passes the lookup in; nothing here reads it on its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Environment.h"
#include "platform/toolkit/Responses.h"
#include "platform/toolkit/Transcript.h"
#include "platform/toolkit/headless/HeadlessBackend.h"
#include "platform/toolkit/headless/ProgressLine.h"

namespace platform::toolkit {

struct RunOptions {
  std::string responseFile;
  std::string transcriptFile;
  std::string backend;  // "headless", "qt" or empty
  // A headless run shows the progress windows' texts on standard error (ProgressLine); set for the programs' own
  // runs, off where a run is embedded.
  bool progressOnStandardError = false;

  bool Headless() const { return backend == "headless" || (backend.empty() && !responseFile.empty()); }
};

// The options of a program's own run (progress on standard error). Throws std::invalid_argument for an ML_TOOLKIT
// value other than headless or qt.
RunOptions ReadRunOptions(const EnvironmentLookup& environment);

// A headless run answering from the response file of the options (parsed at once: a ResponseFileError is thrown
// before anything is shown), with the transcript of the options when one is named.
class UnattendedRun {
 public:
  explicit UnattendedRun(const RunOptions& options, headless::HeadlessOptions screen = {});
  ~UnattendedRun();

  Toolkit& App() { return *toolkit_; }
  headless::HeadlessBackend& Backend() { return backend_; }
  ResponseDriver* Responses() { return driver_.get(); }
  // The progress line on standard error, when the options ask for it (for closing words of the program's own).
  headless::StatusLine* Status() { return status_.get(); }

 private:
  headless::HeadlessBackend backend_;
  std::unique_ptr<Toolkit> toolkit_;
  std::unique_ptr<ResponseDriver> driver_;
  std::unique_ptr<TranscriptFile> transcript_;
  std::unique_ptr<headless::StatusLine> status_;
  std::unique_ptr<headless::ProgressLine> progress_;
};

}  // namespace platform::toolkit
