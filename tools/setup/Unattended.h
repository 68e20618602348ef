// The first stage's unattended form (--unattended [--dir DIR]): a response file built into the program that
// answers every question of an installation with its default button, so that a user needs no file of their own,
// except two whose default ends the run: the update's "Cancel setup?" warning and the conversion of an older
// catalogue (which fails, taking the installation back, where there is none) are answered No. It is
// an ordinary response file (src/platform/toolkit/RESPONSES.md): --print-responses shows it, and a user who wants
// other answers starts their own file from it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/Environment.h"

namespace tools::setup {

// The built-in answers; with a destination directory (a Windows path) the installation goes there instead of
// the default directory. Throws SetupError for a directory no Windows path can be (control characters in it).
std::string UnattendedResponses(const std::string& destinationDir = {});

// The built-in answers as a file of their own for the installer's run, removed when done.
class UnattendedAnswers {
 public:
  explicit UnattendedAnswers(const std::string& responses);
  ~UnattendedAnswers();
  UnattendedAnswers(const UnattendedAnswers&) = delete;
  UnattendedAnswers& operator=(const UnattendedAnswers&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct SetupOptions;
// How the installer will meet its user, checked before anything is changed: the response file (named by the
// options or by ML_RESPONSE_FILE) must read as one, and real windows need a display. Throws with the message.
void CheckPresentation(const SetupOptions& options, const platform::EnvironmentLookup& environment);

}  // namespace tools::setup
