// The progress of a run without windows: one line rewritten in place on a terminal, a line every few seconds
// elsewhere, fed from what the progress windows show.
#include <gtest/gtest.h>

#include <sstream>

#include "SampleForms.h"
#include "platform/toolkit/Responses.h"
#include "platform/toolkit/headless/ProgressLine.h"

namespace toolkit_test {
namespace {

using headless::StatusLine;
using headless::StatusLineOptions;
using std::chrono::seconds;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  StatusLineOptions::Clock Reader() {
    return [this] { return now; };
  }
};

TEST(StatusLine, OnATerminalOneLineIsRewrittenInPlaceAndCutToTheWidth) {
  std::ostringstream out;
  {
    StatusLine line(out, StatusLineOptions{true, 12, seconds(5), {}});
    line.Show("copying a");
    line.Show("copying a");  // unchanged: nothing written
    line.Show("copying\nbbbbbbbbbbbb");
    line.Say("done");
  }
  EXPECT_EQ(out.str(),
            "\rcopying a\x1b[K"
            "\rcopying bbb\x1b[K"  // 11 characters: the last column stays free
            "\r\x1b[K"
            "done\n");
}

TEST(StatusLine, ElsewhereALineEveryIntervalAndTheLastStateAtTheEnd) {
  std::ostringstream out;
  FakeClock clock;
  {
    StatusLine line(out, StatusLineOptions{false, 80, seconds(5), clock.Reader()});
    line.Show("1%");  // the first at once
    clock.now += seconds(2);
    line.Show("20%");  // too soon: kept
    clock.now += seconds(4);
    line.Show("40%");  // 6 s after the first
    clock.now += seconds(1);
    line.Show("99%");  // kept, and written at the end
  }
  EXPECT_EQ(out.str(), "1%\n40%\n99%\n");
}

TEST(ProgressLine, ShowsWhatTheProgressWindowShowsAndClearsBeforeABox) {
  headless::HeadlessBackend backend;
  Toolkit app(backend);
  ResponseDriver driver(app, ParseResponses("[Form frmAsk]\nPress = OK\n[Rule MsgBox]\nTextLike = *\nAnswer = Yes\n"
                                            "[Rule MsgBox]\nTextLike = *\nAnswer = OK\n"));
  backend.SetDriver(&driver);
  std::ostringstream out;
  {
    StatusLine line(out, StatusLineOptions{true, 80, seconds(5), {}});
    headless::ProgressLine progress(app, line);
    EXPECT_EQ(RunSample(app), 6);
  }
  const std::string shown = out.str();
  // The label and the percentage, without the Cancel button.
  EXPECT_NE(shown.find("\rC:\\Sample\\file1.dat  10%\x1b[K"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rC:\\Sample\\file10.dat  100%\x1b[K\r\x1b[K"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Cancel"), std::string::npos);
  // The line was cleared once the window was gone: nothing after the last clearing.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");
}

}  // namespace
}  // namespace toolkit_test
