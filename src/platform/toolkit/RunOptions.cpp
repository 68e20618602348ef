/*
 * Turns environment values into run options and assembles a headless run from them. The run is
 * built outwards from the backend: the script is parsed, the toolkit is set on the backend, and
 * the driver, transcript and progress line are then built on the toolkit.
 */
#include "platform/toolkit/RunOptions.h"

#include <iostream>
#include <stdexcept>

#include "platform/base/Text.h"

namespace platform::toolkit {

RunOptions ReadRunOptions(const EnvironmentLookup& environment) {
  RunOptions o;
  o.progressOnStandardError = true;
  if (auto v = environment("ML_RESPONSE_FILE")) o.responseFile = *v;
  if (auto v = environment("ML_TRANSCRIPT")) o.transcriptFile = *v;
  if (auto v = environment("ML_TOOLKIT")) {
    // " HeadLess " becomes "headless"; a value of blanks becomes empty, which leaves the choice to
    // Headless().
    o.backend = text::ToLower(text::TrimBlanks(*v));
    if (!o.backend.empty() && o.backend != "headless" && o.backend != "qt") {
      throw std::invalid_argument("ML_TOOLKIT is '" + *v + "'; use headless or qt");
    }
  }
  return o;
}

UnattendedRun::UnattendedRun(const RunOptions& options, headless::HeadlessOptions screen) : backend_(screen) {
  // Parse first, so that a faulty file stops the run before any window exists.
  std::optional<ResponseScript> script;
  if (!options.responseFile.empty()) script = LoadResponseFile(options.responseFile);
  toolkit_ = std::make_unique<Toolkit>(backend_);
  if (script) {
    driver_ = std::make_unique<ResponseDriver>(*toolkit_, std::move(*script));
    backend_.SetDriver(driver_.get());
  }
  if (!options.transcriptFile.empty())
    transcript_ = std::make_unique<TranscriptFile>(*toolkit_, options.transcriptFile);
  if (options.progressOnStandardError) {
    status_ = std::make_unique<headless::StatusLine>(std::cerr, headless::StatusLineForStandardError());
    progress_ = std::make_unique<headless::ProgressLine>(*toolkit_, *status_);
  }
}

UnattendedRun::~UnattendedRun() {
  // Each user goes before what it refers to: the progress line before the status line, and the
  // backend's driver pointer before the driver.
  progress_.reset();
  status_.reset();
  transcript_.reset();
  backend_.SetDriver(nullptr);
  driver_.reset();
}

}  // namespace platform::toolkit
