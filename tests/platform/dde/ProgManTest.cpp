// Program Manager's service reached as a label reaches it, through the toolkit's in-process DDE services.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dde/ProgMan.h"
#include "platform/support/ShellLink.h"
#include "support/Files.h"
#include "support/TestMachine.h"

namespace platform::dde {
namespace {

namespace fs = std::filesystem;
using testsupport::TestMachine;
using testsupport::WriteFile;
using toolkit::DdeResult;

// Each test talks to a new ProgMan over a conversation opened in the constructor, on a test
// machine with two small program files for items to point at.
class ProgManTest : public ::testing::Test {
 protected:
  ProgManTest() {
    // Both folders are set before the machine is opened, so that desktop entries land under the
    // test's root and not in the user's own folders.
    t_.env["XDG_DATA_HOME"] = (t_.root / "data").string();
    t_.env["XDG_CONFIG_HOME"] = (t_.root / "config").string();
    t_.Open();
    WriteFile(t_.C() / "windows" / "system32" / "notepad.exe", "MZ");
    WriteFile(t_.C() / "Program Files" / "Mélo" / "MELO.EXE", "MZ");
    progman_ = std::make_unique<ProgMan>(t_.M());
    // The service must be registered before Initiate, which otherwise finds nobody to answer and
    // gives a null conversation.
    progman_->RegisterWith(services_);
    conversation_ = services_.Initiate("progman", "Progman");
  }
  fs::path Programs() const { return t_.C() / "users/tester/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"; }
  DdeResult Execute(std::string_view command) { return conversation_->Execute(command, 10000); }

  // Destruction runs from the bottom up: the conversation goes first, then the ProgMan and the
  // services, and last the machine they work on.
  TestMachine t_;
  toolkit::DdeServices services_;
  std::unique_ptr<ProgMan> progman_;
  std::unique_ptr<toolkit::DdeConversation> conversation_;
};

TEST_F(ProgManTest, OnlyItsServiceAndTopicAnswer) {
  ASSERT_NE(conversation_, nullptr);
  // Each of these two calls has one name right and one wrong; both names must match, though their
  // case does not matter.
  EXPECT_EQ(services_.Initiate("PROGMAN", "Other"), nullptr);
  EXPECT_EQ(services_.Initiate("WINWORD", "PROGMAN"), nullptr);
}

TEST_F(ProgManTest, GroupsAndItemsAsTheInstallerSendsThem) {
  // CreateGroup makes the folder and also the current group, which the AddItem commands below use
  // without naming it.
  EXPECT_EQ(Execute("[CreateGroup(Melodora32)]"), DdeResult::Done);
  EXPECT_TRUE(fs::is_directory(Programs() / "Melodora32"));
  EXPECT_EQ(progman_->CurrentGroup(), "Melodora32");
  EXPECT_EQ(Execute("[ShowGroup(Melodora32, 1)]"), DdeResult::Done);

  // The installer's item: ReplaceItem first (never carried out), then AddItem with the short path, a blank and
  // the arguments.
  EXPECT_EQ(Execute("[ReplaceItem(Melodora32)]"), DdeResult::Refused);
  EXPECT_EQ(progman_->ExecuteCommands("[ReplaceItem(Melodora32)]"), DMLERR_NOTPROCESSED);
  // The long path has a blank in Program Files, and a blank also separates the program from its
  // arguments. The short path avoids that ambiguity.
  const std::string shortPath = *t_.M().ShortPath("C:\\Program Files\\Mélo\\MELO.EXE");
  EXPECT_EQ(Execute("[AddItem(" + shortPath + " ,Melodora32,,,)]"), DdeResult::Done);
  EXPECT_EQ(Execute("[AddItem(" + shortPath + " /open x.mdb,With args,,,)]"), DdeResult::Done);
  // A bare name without extension is enough for the notepad.exe in system32.
  EXPECT_EQ(Execute("[AddItem(notepad,ReadMe,,,)]"), DdeResult::Done);
  // An item whose title exists is replaced.
  EXPECT_EQ(Execute("[AddItem(notepad.exe,Melodora32,,,)]"), DdeResult::Done);
  for (const char* title : {"Melodora32", "With args", "ReadMe"}) {
    EXPECT_TRUE(fs::exists(Programs() / "Melodora32" / (std::string(title) + ".lnk"))) << title;
  }
  // Besides its .lnk file, an item gets a desktop entry below the data folder set in the fixture.
  EXPECT_TRUE(fs::exists(t_.root / "data/applications/wine/Programs/Melodora32/ReadMe.desktop"));

  // An unknown program, or no group yet made, is not carried out.
  EXPECT_EQ(Execute("[AddItem(C:\\nosuch.exe,Nothing,,,)]"), DdeResult::Refused);
  EXPECT_EQ(Execute("[AddItem(notepad.exe,bad|title,,,)]"), DdeResult::Refused);
  EXPECT_EQ(Execute("[Frobnicate()]"), DdeResult::Refused);
  EXPECT_EQ(Execute("CreateGroup(x)"), DdeResult::Refused);
}

TEST_F(ProgManTest, NamesTheShellCannotHoldAreAnsweredButMakeNothing) {
  // A begin iterator equals the end iterator when the folder is empty, so this remembers whether
  // Programs had entries.
  const auto before = fs::directory_iterator(Programs()) == fs::directory_iterator();
  for (const char* name : {"Bad\"Name", "CON", "a*b", "..", "a:b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Execute("[CreateGroup(" + std::string(name) + ")]"), DdeResult::Done);
    // CreateGroup was answered with Done, yet no group is current afterwards, so an item has
    // nowhere to go.
    EXPECT_EQ(Execute("[AddItem(notepad.exe,Item,,,)]"), DdeResult::Refused);
  }
  EXPECT_EQ(fs::directory_iterator(Programs()) == fs::directory_iterator(), before);
  // A backslash does not reach a deeper folder: the shell makes it part of one name, as it drops trailing dots.
  EXPECT_EQ(Execute("[CreateGroup(..\\..\\Up)]"), DdeResult::Done);
  EXPECT_TRUE(fs::is_directory(Programs() / ".._.._Up"));
  // Commands in one string run in order: the item goes into the group made just before it.
  EXPECT_EQ(Execute("[CreateGroup(trail.)][AddItem(notepad.exe,Deep,,,)]"), DdeResult::Done);
  EXPECT_TRUE(fs::exists(Programs() / "trail" / "Deep.lnk"));
}

TEST(DdeCommandsTest, Parsing) {
  auto commands = ParseDdeCommands(" [CreateGroup( A B ,x)] [AddItem(\"C:\\a,b.exe\",T,,,)][ExitProgman]");
  ASSERT_TRUE(commands);
  ASSERT_EQ(commands->size(), 3u);
  EXPECT_EQ((*commands)[0].name, "CreateGroup");
  EXPECT_EQ((*commands)[0].args, (std::vector<std::string>{"A B", "x"}));
  // Quotes keep the comma inside the path, and the three commas after T yield three empty
  // arguments, five in all.
  EXPECT_EQ((*commands)[1].args, (std::vector<std::string>{"C:\\a,b.exe", "T", "", "", ""}));
  EXPECT_TRUE((*commands)[2].args.empty());
  // Among these are an unclosed bracket, an unclosed parenthesis, a missing name and text after a
  // complete command. One bad part makes the whole string fail, even when a valid command precedes
  // it.
  for (const char* bad : {"", "[", "[CreateGroup(a]", "[(a)]", "CreateGroup(a)", "[A(b)] x"}) {
    EXPECT_FALSE(ParseDdeCommands(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform::dde
