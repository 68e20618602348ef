// Transcripts: a record of what a run showed and what was answered, written in the response-file format so that a
// run recorded in real windows, or unattended, replays unattended. Each window shown, each user action and each
// message box becomes a section; a section is written out as soon as the next one begins, and files are flushed
// after every section, so an interrupted run loses at most the section it was in.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/toolkit/Toolkit.h"

namespace platform::toolkit {

class TranscriptWriter : private Observer {
 public:
  TranscriptWriter(Toolkit& toolkit, std::ostream& out);
  ~TranscriptWriter() override;
  TranscriptWriter(const TranscriptWriter&) = delete;
  TranscriptWriter& operator=(const TranscriptWriter&) = delete;

  // Writes the section still open.
  void Flush();

 private:
  void FormShown(Form& form, bool modal) override;
  void UserActed(Form& form, const Action& action) override;
  void MessageBoxAnswered(const MessageBoxRequest& box, int answer, bool byLeaving) override;
  void EventsProcessed() override;
  void PromptUnanswered(const std::string& description) override;

  void Open(const std::string& header, Form& form);
  void Add(const std::string& key, const std::string& value);
  void Emit(const std::vector<std::string>& lines);

  Toolkit& toolkit_;
  std::ostream& out_;
  const Form* openForm_ = nullptr;  // the form whose action section is open
  bool openIsWatch_ = false;
  std::vector<std::string> lines_;
  std::vector<Action> actions_;
  std::map<std::string, int> eventsWhileShown_;
};

// A transcript written to a file on the host.
class TranscriptFile {
 public:
  // Throws std::runtime_error when the file cannot be created.
  TranscriptFile(Toolkit& toolkit, const std::string& hostPath);

 private:
  std::ofstream file_;
  std::unique_ptr<TranscriptWriter> writer_;
};

}  // namespace platform::toolkit
