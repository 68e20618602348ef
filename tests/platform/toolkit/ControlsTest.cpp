// Text boxes, drop-down lists, drive and directory lists, and a label's DDE link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SampleForms.h"
#include "platform/base/RuntimeError.h"

namespace toolkit_test {
namespace {

using ::testing::ElementsAre;

// Each test builds its own Headless and puts a form on its app. It then changes the controls as a
// program does, through setters, or as a user does, through app.User(), and compares the resulting
// state and event log with exact values. Fakes for the file system and for DDE are handed to the
// app by pointer, so they are declared before the form and outlive it. ErrorNumber runs a call and
// gives the number of the RuntimeError it throws, or 0 if it throws nothing; other exceptions
// escape and fail the test.
int ErrorNumber(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::RuntimeError& e) {
    return e.Number();
  }
  return 0;
}

TEST(TextBoxes, ChangeFollowsRealChangesAndTypingKeepsToMaxLength) {
  Headless h;
  frmAsk form(h.app);
  form.txtName.SetText("C:\\APPS");
  form.txtName.SetText("C:\\APPS");  // unchanged: no second Change
  form.Show();
  // Typing replaces the 7 characters already there instead of adding to them, and the whole string
  // raises one Change.
  h.app.User().Type(form.txtName, "Melodora32 Setup");
  EXPECT_EQ(form.txtName.Text(), "Melodora");  // MaxLength 8 limits typing
  EXPECT_EQ(form.txtName.SelStart(), 8);
  form.txtName.SetSelStart(2);
  form.txtName.SetSelLength(100);
  // Starting at 2 in an 8-character text leaves 6 to select, so 100 is cut to 6.
  EXPECT_EQ(form.txtName.SelLength(), 6);
  // This text has 9 characters, one past MaxLength, so selecting all 9 shows that a set text is
  // not cut to 8.
  form.txtName.SetText("Ü12345678");  // the program may set more; lengths count characters
  form.txtName.SetSelStart(0);
  form.txtName.SetSelLength(9);
  EXPECT_EQ(form.txtName.SelLength(), 9);
  // The first entry is the form's Load, set off by the first SetText, and is skipped.
  EXPECT_THAT(std::vector<std::string>(form.log.begin() + 1, form.log.end()),
              ElementsAre("Change C:\\APPS", "GotFocus txtName", "Change Melodora", "Change Ü12345678"));
}

TEST(ComboBoxes, ListIndexRaisesClickOnChangeAndItemDataTravelsWithItems) {
  Headless h;
  frmAsk form(h.app);
  int clicks = 0;
  form.cboKind.OnClick = [&] { ++clicks; };
  // The form's load handler fills this list with two items. They have to go first, or the indexes
  // below would point at the wrong entries.
  form.cboKind.Clear();
  form.cboKind.AddItem("TCP/IP");
  form.cboKind.SetItemData(0, 3);
  // Inserting at 0 moves TCP/IP from index 0 to 1, and its item data 3 must move with it.
  form.cboKind.AddItem("Named pipes", 0);
  EXPECT_EQ(form.cboKind.ItemData(1), 3);
  EXPECT_EQ(form.cboKind.ListIndex(), -1);
  EXPECT_EQ(form.cboKind.Text(), "");
  form.cboKind.SetListIndex(1);
  form.cboKind.SetListIndex(1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(form.cboKind.Text(), "TCP/IP");
  // The list is now IPX, Named pipes, TCP/IP, so the selected index has to go from 1 to 2 to stay
  // on TCP/IP.
  form.cboKind.AddItem("IPX", 0);  // the selection stays on its item
  EXPECT_EQ(form.cboKind.Text(), "TCP/IP");
  form.Show();
  // The user's pick matches text regardless of case. It moves the selection from 2 to 1, which is
  // the second click.
  EXPECT_TRUE(h.app.User().Pick(form.cboKind, "named PIPES"));
  EXPECT_EQ(form.cboKind.ListIndex(), 1);
  EXPECT_TRUE(h.app.User().Pick(form.cboKind, 1));  // the user picking the same item clicks again
  EXPECT_EQ(clicks, 3);
  EXPECT_FALSE(h.app.User().Pick(form.cboKind, "DECnet"));
  // With three items the valid indexes are 0 to 2. Each method reports a bad index with its own
  // number: 380 for selecting, 381 for reading, 5 for inserting.
  EXPECT_EQ(ErrorNumber([&] { form.cboKind.SetListIndex(3); }), 380);
  EXPECT_EQ(ErrorNumber([&] { form.cboKind.List(-1); }), 381);
  EXPECT_EQ(ErrorNumber([&] { form.cboKind.AddItem("x", 9); }), 5);
}

// Logs each Change together with the value the control holds at that moment. The handlers are set
// in the constructor body, when the controls and the log already exist. The two lists are not
// linked: changing the drive does not move the directory list.
class frmPath : public Form {
 public:
  explicit frmPath(Toolkit& app) : Form(app, FormDesign("frmPath", 5955, 4710).Dialog()) {
    drvDrives.OnChange = [this] { log.push_back("drive " + drvDrives.Drive()); };
    dirDirs.OnChange = [this] { log.push_back("dir " + dirDirs.Path()); };
  }
  DirListBox dirDirs{*this, Design("dirDirs", 204, 1896, 3510, 1605)};
  DriveListBox drvDrives{*this, Design("drvDrives", 216, 4140, 3510, 315)};
  std::vector<std::string> log;
};

// Mixes letter case and slash direction on purpose, so the tests can check that names are matched
// and shown in one form. Adding Melodora32 also makes its parent, so C: has two top directories,
// Program Files and windows.
struct Machine {
  MemoryFileSystemView fs;
  Machine() {
    fs.AddDrive('c', "");
    fs.AddDrive('D', "DATA");
    fs.AddDirectory("C:\\Program Files\\Melodora32");
    fs.AddDirectory("c:/windows");
    fs.AddDirectory("D:\\Music");
  }
};

TEST(DriveAndDirectoryLists, ShowTheMachineAndRaiseChange) {
  Headless h;
  Machine m;
  h.app.SetFileSystemView(&m.fs);
  frmPath form(h.app);
  EXPECT_EQ(form.drvDrives.Drive(), "c:");
  EXPECT_THAT((std::vector<std::string>{form.drvDrives.List(0), form.drvDrives.List(1)}),
              ElementsAre("c:", "d: [DATA]"));
  // Only the drive letter of a longer path counts. Drive() then gives the list's own entry, with
  // the volume label in brackets.
  form.drvDrives.SetDrive("D:\\Music");
  EXPECT_EQ(form.drvDrives.Drive(), "d: [DATA]");
  EXPECT_EQ(form.drvDrives.ListIndex(), 1);
  EXPECT_EQ(ErrorNumber([&] { form.drvDrives.SetDrive("q:"); }), platform::errDeviceUnavailable);

  form.dirDirs.SetPath("c:\\program files");
  EXPECT_EQ(form.dirDirs.Path(), "C:\\Program Files");  // as the system spells it
  form.dirDirs.SetPath("C:\\PROGRAM FILES\\");          // the same directory: no Change
  // Indexes from 0 are subdirectories with full paths, -1 is the directory itself, and lower ones
  // climb through its parents. Here -2 is already the root, so -3 is out of range.
  EXPECT_EQ(form.dirDirs.ListCount(), 1);
  EXPECT_EQ(form.dirDirs.List(0), "C:\\Program Files\\Melodora32");
  EXPECT_EQ(form.dirDirs.List(-1), "C:\\Program Files");
  EXPECT_EQ(form.dirDirs.List(-2), "C:\\");
  EXPECT_EQ(ErrorNumber([&] { form.dirDirs.List(-3); }), 381);
  form.dirDirs.SetPath("C:\\");
  // Only direct subdirectories count: Program Files and windows, but not the nested Melodora32.
  EXPECT_EQ(form.dirDirs.ListCount(), 2);

  // A missing directory and a missing drive give different errors. A bare name is refused too,
  // even though the list stands at C:\, which holds a directory of that name.
  struct ErrorCase {
    const char* path;
    int number;
  };
  for (const ErrorCase& e :
       {ErrorCase{"C:\\Nowhere", platform::errPathNotFound}, ErrorCase{"Q:\\", platform::errDeviceUnavailable},
        ErrorCase{"Program Files", platform::errPathNotFound}}) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(ErrorNumber([&] { form.dirDirs.SetPath(e.path); }), e.number);
  }
  // A failed SetPath leaves the old path in place.
  EXPECT_EQ(form.dirDirs.Path(), "C:\\");

  form.Show();
  // A user's pick of something that does not exist answers false, where the setters raise an
  // error.
  EXPECT_TRUE(h.app.User().PickDrive(form.drvDrives, "c"));
  EXPECT_FALSE(h.app.User().PickDrive(form.drvDrives, "x:"));
  EXPECT_TRUE(h.app.User().PickDirectory(form.dirDirs, "d:\\music"));
  EXPECT_FALSE(h.app.User().PickDirectory(form.dirDirs, "d:\\video"));
  // Five entries, in order: setting the same directory again, the failed sets and the refused
  // picks leave no trace.
  EXPECT_THAT(form.log,
              ElementsAre("drive d: [DATA]", "dir C:\\Program Files", "dir C:\\", "drive c:", "dir D:\\Music"));
}

// Stands in for the DDE client and logs each step. Tests choose its behaviour through answer and
// result, which are read on every call and so can change in the middle of a conversation.
// Conversations write to their owner's log, even while being destroyed, so the FakeDde must
// outlive them.
struct FakeDde : DdeClient {
  struct Conversation : DdeConversation {
    FakeDde& owner;
    explicit Conversation(FakeDde& o) : owner(o) {}
    // The end of a conversation shows only as the destruction of this object, so the destructor is
    // what logs it.
    ~Conversation() override { owner.log.push_back("terminate"); }
    DdeResult Execute(std::string_view command, int timeout) override {
      owner.log.push_back("execute " + std::string(command) + " " + std::to_string(timeout));
      return owner.result;
    }
  };
  std::unique_ptr<DdeConversation> Initiate(std::string_view app, std::string_view topic) override {
    log.push_back("initiate " + std::string(app) + " " + std::string(topic));
    // The attempt is logged before this check, so an unanswered one still leaves its "initiate"
    // line.
    if (!answer) return nullptr;
    return std::make_unique<Conversation>(*this);
  }
  bool answer = true;
  DdeResult result = DdeResult::Done;
  std::vector<std::string> log;
};

class frmDde : public Form {
 public:
  explicit frmDde(Toolkit& app) : Form(app, FormDesign("frmDde").Border(kBSNone)) {}
  Label lblDDE{*this, Design("lblDDE", 0, 0, 100, 100).Hidden()};
};

TEST(DdeLinks, ALabelCarriesAConversationThroughTheClient) {
  Headless h;
  FakeDde dde;
  h.app.SetDdeClient(&dde);
  frmDde form(h.app);
  Label& l = form.lblDDE;
  // Without an open link the call fails before the client is asked, so the log below starts with
  // "initiate".
  EXPECT_EQ(ErrorNumber([&] { l.LinkExecute("[ShowGroup(x, 1)]"); }), errDdeNoChannel);
  // The bar separates application from topic. Nothing is opened until the link mode is set.
  l.SetLinkTopic("PROGMAN|PROGMAN");
  l.SetLinkMode(2);
  // The client receives 100 times this value: 100 arrives as 10000.
  l.SetLinkTimeout(100);
  l.LinkExecute("[CreateGroup(Melodora32)]");
  // A refused or timed-out command raises an error but keeps the conversation: the next command
  // goes out without a second "initiate".
  dde.result = DdeResult::Refused;
  EXPECT_EQ(ErrorNumber([&] { l.LinkExecute("[ReplaceItem(ReadMe)]"); }), errDdeRefused);
  dde.result = DdeResult::TimedOut;
  EXPECT_EQ(ErrorNumber([&] { l.LinkExecute("[AddItem(x)]"); }), errDdeTimeout);
  l.SetLinkMode(0);
  l.SetLinkTopic("");
  EXPECT_THAT(dde.log, ElementsAre("initiate PROGMAN PROGMAN", "execute [CreateGroup(Melodora32)] 10000",
                                   "execute [ReplaceItem(ReadMe)] 10000", "execute [AddItem(x)] 10000", "terminate"));

  dde.log.clear();
  dde.answer = false;
  l.SetLinkTopic("PROGMAN|PROGMAN");
  EXPECT_EQ(ErrorNumber([&] { l.SetLinkMode(2); }), errDdeNoResponse);
  // A failed start leaves the mode at 0 and the topic as set, so setting the mode again is enough
  // to retry.
  EXPECT_EQ(l.LinkMode(), 0);
  dde.answer = true;
  l.SetLinkMode(2);
  form.Unload();  // unloading ends the conversation
  EXPECT_THAT(dde.log, ElementsAre("initiate PROGMAN PROGMAN", "initiate PROGMAN PROGMAN", "terminate"));

  // With no client set on the app, starting a link fails just as when nobody answers.
  Headless without;
  frmDde lonely(without.app);
  lonely.lblDDE.SetLinkTopic("PROGMAN|PROGMAN");
  EXPECT_EQ(ErrorNumber([&] { lonely.lblDDE.SetLinkMode(2); }), errDdeNoResponse);
}

}  // namespace
}  // namespace toolkit_test
