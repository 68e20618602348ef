// The first stage's unattended form and what it checks before the prefix is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/toolkit/Responses.h"
#include "setup/FirstStage.h"
#include "setup/Unattended.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/MachineOptions.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tools::setup::ParseSetupArguments;
using tools::setup::SetupError;
using tools::setup::UnattendedResponses;

// The answers, as the response reader takes them: the steps in order, and what each types or presses.
std::vector<std::string> Steps(const std::string& responses) {
  // Parsing doubles as validation: a text the response reader rejects throws out of this helper,
  // which the test below relies on.
  const auto script = platform::toolkit::ParseResponses(responses, "built-in");
  std::vector<std::string> out;
  // Each step becomes one line of text, in the order of the script.
  for (const auto& step : script.steps) out.push_back(platform::toolkit::DescribeStep(step));
  return out;
}

// The generated text is checked by reading it back through the parser, not by comparing it with a
// fixed string. Without a destination it must not mention frmPath; with one, the value for txtPath
// must come back character for character.
TEST(Unattended, TheBuiltInAnswersAreAResponseFileWithTheDestinationTypedIn) {
  EXPECT_NO_THROW(Steps(UnattendedResponses()));
  const std::string plain = UnattendedResponses();
  EXPECT_EQ(plain.find("frmPath"), std::string::npos);

  // These directories are hard to quote: the second begins and ends with a blank, which a reader
  // that trims values would lose, and the third holds double quotes right after a backslash.
  for (const std::string dir : {"C:\\Apps\\Melodora32", " C:\\With Blanks\\ ", "D:\\\"odd\""}) {
    SCOPED_TRACE(dir);
    const std::string text = UnattendedResponses(dir);
    const auto script = platform::toolkit::ParseResponses(text, "built-in");
    // Stays false when no action names txtPath at all, so a missing step fails just as a changed
    // value does. If several actions named it, the last one would decide.
    bool typed = false;
    for (const auto& step : script.steps)
      for (const auto& action : step.actions)
        if (action.control == "txtPath") typed = action.value == dir;
    EXPECT_TRUE(typed) << text;
  }
  // Responses are read line by line, so a line feed inside the directory would split its value in
  // two; it is refused with SetupError when the text is built.
  EXPECT_THROW(UnattendedResponses("C:\\a\nb"), SetupError);
}

// Options and the media directory are parsed together, and combinations that make no sense are
// refused here, before anything runs.
TEST(Unattended, CommandLine) {
  auto o = ParseSetupArguments({"--unattended", "--dir", "C:\\Apps", "/media"});
  EXPECT_TRUE(o.unattended);
  EXPECT_EQ(o.destinationDir, "C:\\Apps");
  // Printing the responses needs no media directory, unlike the bare --unattended refused below.
  o = ParseSetupArguments({"--print-responses"});
  EXPECT_TRUE(o.printResponses);
  EXPECT_TRUE(o.mediaDir.empty());
  // In order: two sources of answers at once, a destination without the built-in answers that
  // would type it, no media directory, and an empty destination.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--unattended", "--responses", "r.ini", "/m"},
                                             {"--dir", "C:\\Apps", "/m"},
                                             {"--unattended"},
                                             {"--unattended", "--dir", "", "/m"}})
    EXPECT_THROW(ParseSetupArguments(bad), SetupError) << testing::PrintToString(bad);
}

// A run that could not be answered is refused before the prefix exists.
TEST(Unattended, ABadResponseFileOrAMissingDisplayIsFoundBeforeThePrefixIsTouched) {
  testsupport::TempDir root;
  const fs::path media = root.Path() / "media";
  fs::create_directories(media);
  // A minimal list, so the media directory is not simply empty when the run is refused.
  std::ofstream(media / "SETUP.LST") << "[Setup]\r\nTitle=Melodora32\r\n";
  const fs::path bad = root.Path() / "bad.responses";
  // The last line misspells the answer as "Yess"; the lines before it are well formed.
  std::ofstream(bad) << "[Form frmWelcome]\nPress = cmdOK\nAnswer = Yess\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"a response file with a mistake", {"--responses", bad.string(), media.string()}, {}},
      {"one named in the environment", {media.string()}, {{"ML_RESPONSE_FILE", bad.string()}}},
      {"windows wanted, no display", {media.string()}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is the same for each case and must stay absent throughout, so a case that created
    // it would make the later ones fail too.
    const fs::path prefix = root.Path() / "prefix";
    std::vector<std::string> args = {"--prefix", prefix.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env = c.env;
    // The program sees this map as its environment. No case puts DISPLAY in it, which is what the
    // third case depends on, whatever the machine running the test has set.
    env["HOME"] = root.Path().string();
    env["PATH"] = "/usr/bin:/bin";
    std::vector<std::string> lines;
    const int status = tools::setup::SetupProgram(args, testsupport::EnvironmentOf(env), root.Path(),
                                                  [&lines](const std::string& line) { lines.push_back(line); });
    // The collected output is printed on failure, since the status alone does not tell which check
    // refused the run.
    EXPECT_EQ(status, tools::setup::kNotPrepared) << testing::PrintToString(lines);
    EXPECT_FALSE(fs::exists(prefix)) << testing::PrintToString(lines);
  }
}

// The two questions whose default button would end the run are answered No: a first installation where there is
// no older catalogue completes without converting, and a second run over it (an update) replaces the files.
TEST(Unattended, AFirstInstallationAndAnUpdateBothComplete) {
  testsupport::TempDir root;
  // Declared outside the loop on purpose: the second run is an update only because it finds what
  // the first one installed here. The order of the runs therefore matters.
  const fs::path prefix = root.Path() / "prefix";
  const std::map<std::string, std::string> env = {{"HOME", root.Path().string()}, {"PATH", "/usr/bin:/bin"}};
  const auto lookup = testsupport::EnvironmentOf(env);
  struct Run {
    const char* name;
    // In the first question the text holds a backslash and an n, not a line break, because that is
    // how the transcript writes a line break within a message.
    const char* question;  // the box answered No on the way
  } runs[] = {
      {"first installation", "Do you want to convert an existing Melodora\\ndatabase"},
      {"update", "Setup is about to replace a pre-existing file(s)."},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const fs::path transcript = root.Path() / (std::string(run.name) + ".transcript");
    std::vector<std::string> lines;
    const int status =
        tools::setup::SetupProgram({"--prefix", prefix.string(), "--unattended", "--transcript", transcript.string(),
                                    testsupport::SampleMediaDir().string()},
                                   lookup, ML_SETUP_DIR, [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(status, tools::setup::kInstalled) << testing::PrintToString(lines);
    const std::string text = testsupport::ReadFile(transcript);
    const std::size_t asked = text.find(run.question);
    ASSERT_NE(asked, std::string::npos) << text;
    // The search starts at the question, so this is the first answer recorded after it and not one
    // given to an earlier box.
    const std::size_t answer = text.find("Answer = ", asked);
    ASSERT_NE(answer, std::string::npos);
    // "Answer = No" is 11 characters long, so the comparison covers the whole word.
    EXPECT_EQ(text.substr(answer, 11), "Answer = No") << text.substr(asked, answer - asked + 12);
  }
  EXPECT_TRUE(fs::exists(prefix / "drive_c" / "Program Files" / "Melodora32" / "Melodora32.exe"));
}

// Fake loader files and an explicit list of known places make the choice independent of any Wine
// installed on the machine.
TEST(WineLoaders, TheChoiceFollowsTheLoadersThatExistAlsoOffPath) {
  testsupport::TempDir root;
  auto elf = [&](const char* name, char cls) {
    const fs::path p = root.Path() / name;
    // Writes the 16 identification bytes of an ELF file: four of magic, one for the class (1 is
    // 32-bit, 2 is 64-bit) and 11 zeros. The magic is two literals because E is a hex digit and
    // would otherwise be read as part of the \x7f escape.
    std::ofstream(p, std::ios::binary) << std::string(
                                              "\x7f"
                                              "ELF")
                                       << cls << std::string(11, '\0');
    return p;
  };
  const fs::path w32 = elf("wine", 1);
  const fs::path w64 = elf("wine64", 2);
  // PATH leads to a directory that should not exist, so loaders can be found only through the
  // known list; other variables are unset.
  const auto noPath = [](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return std::string("/nonexistent");
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::vector<fs::path> known;
    platform::registry::Arch arch;
  } cases[] = {
      {"only Debian's wine64, no wine on PATH", {w64, root.Path() / "missing"}, platform::registry::Arch::Win64},
      {"wine32 as well", {w32, w64}, platform::registry::Arch::Win32},
      {"no Wine at all", {root.Path() / "missing"}, platform::registry::Arch::Win32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Win64 is chosen only when the 64-bit loader is the sole one found. With both, or with none,
    // the result is Win32.
    EXPECT_EQ(tools::setup::ChooseArchitecture(tools::setup::FindWineLoaders(noPath, c.known)), c.arch);
  }
}

}  // namespace
