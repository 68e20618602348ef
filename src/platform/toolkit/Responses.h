// Response files: what an unattended run answers, in a small INI-like format (RESPONSES.md describes it for users).
// The whole file is checked before anything is shown, so a syntax error is reported with its line at the start.
// ResponseDriver answers a headless run's prompts from the steps.
//
// A script holds the file's text and, per step, where its section starts; a step is parsed again when it is asked
// for, so a large file costs little more than its text. Rules and watches, which are consulted all along, are held
// parsed.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/headless/HeadlessBackend.h"

namespace platform::toolkit {

struct WatchCondition {
  enum class Op { Shows, AtLeast };
  std::string control;  // "picStatus", "lblDisk(2)"
  Op op = Op::Shows;
  std::string text;   // Shows: the whole visible text
  double number = 0;  // AtLeast: compared with the leading number of the visible text
};

struct ResponseStep {
  enum class Kind { Form, MessageBox, Watch, Shown };
  Kind kind = Kind::Form;
  bool rule = false;  // answers whenever it matches, any number of times
  int line = 0;       // of the section header
  std::string form;   // Form, Watch and Shown
  // Message boxes: what must match (when given) and the answer.
  std::optional<std::string> title, text, textLike;
  std::optional<int> answer;
  // Forms and watches: what the user does, in order.
  std::vector<Action> actions;
  // Watches: when to act.
  std::optional<int> afterEvents;
  std::optional<WatchCondition> when;
};

// The steps of a script in file order. Indexing and iterating give each step by value.
class ResponseSteps {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ResponseStep;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ResponseStep;

    const_iterator() = default;
    ResponseStep operator*() const { return (*steps_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    friend class ResponseSteps;
    const_iterator(const ResponseSteps* steps, std::size_t i) : steps_(steps), i_(i) {}
    const ResponseSteps* steps_ = nullptr;
    std::size_t i_ = 0;
  };

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  ResponseStep operator[](std::size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }

  // The step as it is held, for rules and watches; nullptr for a step that is parsed when asked for.
  const ResponseStep* Held(std::size_t i) const;

 private:
  friend class ResponseStepsBuilder;
  // Eight bytes a step: where its header's line starts, from the start of its chunk, and that line's number. Chunks
  // are never moved or copied as they grow, so reading a file makes no second copy of its index.
  static constexpr std::size_t kChunk = 4096;
  static constexpr std::uint32_t kFar = UINT32_MAX;  // the offset is in far_: its chunk spans 4 GB or more
  struct Entry {
    std::uint32_t delta;
    std::uint32_t line;
  };
  struct Chunk {
    std::size_t base;  // the offset of its first step
    std::unique_ptr<Entry[]> entries;
  };

  std::size_t Offset(std::size_t i) const;
  void Add(std::size_t offset, int line);

  std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>();
  std::string file_;
  std::vector<Chunk> chunks_;
  std::size_t count_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> far_;  // step, offset
  std::vector<std::size_t> heldAt_;                       // the steps that are held, in order
  std::vector<ResponseStep> held_;                        // beside them
};

struct ResponseScript {
  ResponseSteps steps;
};

class ResponseFileError : public std::runtime_error {
 public:
  ResponseFileError(std::string file, int line, const std::string& message);
  const std::string& File() const { return file_; }
  int Line() const { return line_; }

 private:
  std::string file_;
  int line_;
};

// Parses the text of a response file (UTF-8; a byte order mark is skipped). Throws ResponseFileError.
ResponseScript ParseResponses(std::string_view content, const std::string& fileName = "responses");
// Reads and parses a file on the host; an unreadable file is a ResponseFileError at line 0.
ResponseScript LoadResponseFile(const std::string& hostPath);

// A value as the format writes it: bare when it reads back the same, else in double quotes with \n, \t, \\ and \"
// escapes.
std::string QuoteValue(std::string_view value);
// "[Form frmOptions] at line 12".
std::string DescribeStep(const ResponseStep& step);

// Answers prompts from a script: the next step in order when it matches the prompt, else the first matching rule.
// Watches act on modeless windows during DoEvents, one after the other in file order. Once the toolkit is
// abandoning, only message-box rules still answer.
class ResponseDriver : public headless::Driver, private Observer {
 public:
  ResponseDriver(Toolkit& toolkit, ResponseScript script);
  ~ResponseDriver() override;

  bool OnModal(Form& form) override;
  std::optional<int> OnMessageBox(const MessageBoxRequest& box) override;
  void OnEvents() override;
  std::string WhyUnanswered() const override { return why_; }

  // Steps in order and watches that the run never reached.
  std::vector<ResponseStep> Unused() const;

 private:
  void FormShown(Form& form, bool modal) override;
  std::string ExpectedNext();
  // The next step in order (not a rule, watch or [Shown]), parsed once when it is reached; nullptr past the end.
  const ResponseStep* NextInOrder();
  void Advance();

  Toolkit& toolkit_;
  ResponseScript script_;
  std::vector<const ResponseStep*> rules_, watches_;
  std::size_t next_ = 0;                  // index into the script's steps
  std::optional<ResponseStep> nextStep_;  // the step at next_, once parsed
  std::size_t nextWatch_ = 0;
  int watchEvents_ = 0;
  const Form* ruleAnswered_ = nullptr;  // a rule acted on this showing and it is still open
  std::string why_;
};

}  // namespace platform::toolkit
