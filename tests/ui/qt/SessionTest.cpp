// How melodora-install meets its user: real windows, unattended, or one clear message saying how to run unattended.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "QtUiRig.h"
#include "common/Pictures.h"
#include "platform/kernel/Process.h"

namespace uiqt {
namespace {

// Each row feeds one set of inputs to ChoosePresentation and states the outcome: a kind to be
// returned, or nullopt when the call has to throw PresentationError. The try block serves both, so
// a wrong return and a wrong throw each fail the row that caused them.
TEST(Presentation, WindowsWhenADisplayIsThereAndNoResponseFileElseUnattendedOrAClearMessage) {
  struct Case {
    const char* name;
    tk::RunOptions options;
    bool display, built;
    std::optional<tk::PresentationKind> chosen;  // nullopt: refused
    std::vector<std::string> says;               // parts of the refusal
  };
  // Parts every plain refusal has to mention, so the user learns both the variable to set and a
  // sample file to set it to.
  const std::vector<std::string> howTo = {"ML_RESPONSE_FILE", "media/demo.responses"};
  const Case cases[] = {
      {"a response file runs unattended", {"answers.ini", "", ""}, true, true, tk::PresentationKind::Headless, {}},
      {"headless asked for", {"", "", "headless"}, true, true, tk::PresentationKind::Headless, {}},
      {"a display and nothing else", {"", "t.ini", ""}, true, true, tk::PresentationKind::RealWindows, {}},
      {"qt asked for", {"", "", "qt"}, true, true, tk::PresentationKind::RealWindows, {}},
      {"no display", {"", "", ""}, false, true, std::nullopt, howTo},
      {"qt asked for without a display", {"", "", "qt"}, false, true, std::nullopt, howTo},
      {"a build without windows", {"", "", ""}, true, false, std::nullopt, howTo},
      {"qt and a response file",
       {"answers.ini", "", "qt"},
       true,
       true,
       std::nullopt,
       {"ML_RESPONSE_FILE", "ML_TOOLKIT=qt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const tk::PresentationKind p = tk::ChoosePresentation(c.options, c.display, c.built, driver::kHowToRunUnattended);
      // For a refused row c.chosen is empty, so any returned kind compares unequal and fails here.
      EXPECT_EQ(std::optional<tk::PresentationKind>(p), c.chosen);
    } catch (const tk::PresentationError& e) {
      EXPECT_FALSE(c.chosen.has_value()) << e.what();
      const std::string text = e.what();
      // The refusal has to stay a single line.
      EXPECT_EQ(text.find('\n'), std::string::npos);
      for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
    }
  }
}

TEST(Presentation, WithoutADisplayOrAResponseFileTheInstallerStopsBeforeTouchingTheMachine) {
  testsupport::TempDir root;
  const fs::path prefix = root.Path() / "prefix";
  platform::kernel::HostCommand command;
  command.program = ML_INSTALL_EXE;
  command.args = {kMedia, kLog, kRemoval};
  // Empty values override whatever the test run inherited, so a desktop session or a response file
  // set there cannot change the outcome.
  command.setEnv = {{"WINEPREFIX", prefix.string()}, {"DISPLAY", ""},          {"WAYLAND_DISPLAY", ""},
                    {"QT_QPA_PLATFORM", ""},         {"ML_RESPONSE_FILE", ""}, {"ML_TOOLKIT", ""}};
  // Exit code 1 alone would not show when the installer stopped; the prefix that still does not
  // exist shows that it stopped before creating one.
  EXPECT_EQ(platform::kernel::HostProcess::Start(command).Wait(), 1);
  EXPECT_FALSE(fs::exists(prefix));
}

// Real windows live in a module loaded only when they are shown: a run without windows loads no Qt at all.
TEST(Presentation, WithoutWindowsTheInstallerLoadsNoQt) {
  testsupport::TempDir root;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const Case cases[] = {
      {"--help", {"--help"}, {}},
      {"headless",
       {kMedia, kLog, kRemoval},
       {{"ML_RESPONSE_FILE", (SampleMediaDir() / "demo.responses").string()},
        {"WINEPREFIX", (root.Path() / "missing").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path trace = root.Path() / c.name;
    platform::kernel::HostCommand command;
    command.program = ML_INSTALL_EXE;
    command.args = c.args;
    command.setEnv = c.env;
    // With LD_DEBUG=libs the glibc loader logs each library it searches for and initialises.
    command.setEnv.emplace_back("LD_DEBUG", "libs");
    // The loader adds a dot and the process id to this name, so every process started in the run
    // leaves its own file.
    command.setEnv.emplace_back("LD_DEBUG_OUTPUT", trace.string());
    // The exit code is ignored on purpose: the headless run is given a missing prefix, and only
    // the libraries loaded matter here.
    platform::kernel::HostProcess::Start(command).Wait();
    std::string loaded;
    for (const auto& entry : fs::directory_iterator(root.Path())) {
      // The dot keeps the cases apart and gathers child processes too: "headless." matches
      // headless.4711 and headless.4712.
      if (entry.path().filename().string().starts_with(trace.filename().string() + "."))
        loaded += testsupport::ReadFile(entry.path());
    }
    // The two checks below look for absent text and would pass on an empty trace, so first make
    // sure that the loader wrote one.
    ASSERT_NE(loaded.find("calling init"), std::string::npos) << "no trace of the loader";
    EXPECT_EQ(loaded.find("libQt6"), std::string::npos);
    EXPECT_EQ(loaded.find("libml_toolkit_qt"), std::string::npos);
  }
}

TEST(Presentation, RealWindowsShowTheInstallersPictures) {
  const tq::PictureSource pictures = driver::InstallerPictures();
  for (const tk::Picture& p : {common::SetupIcon(), common::InstallPicture()}) {
    SCOPED_TRACE(p.resource);
    const std::optional<tq::PictureBitmap> bits = pictures(p.resource);
    ASSERT_TRUE(bits.has_value());
    EXPECT_EQ(bits->width, p.widthPixels);
    EXPECT_EQ(bits->height, p.heightPixels);
    // A bitmap of the right size could still be blank; at least one pixel has to be something
    // other than transparent.
    EXPECT_NE(std::count(bits->pixels.begin(), bits->pixels.end(), tq::kTransparentPixel),
              static_cast<std::ptrdiff_t>(bits->pixels.size()));
  }
  // An unknown name gives an empty optional, not an exception or a substitute picture.
  EXPECT_FALSE(pictures("no.such.picture").has_value());
}

}  // namespace
}  // namespace uiqt
