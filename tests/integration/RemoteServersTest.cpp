// Remote servers without the tool: the Remote key's shapes, the protocol list, the details dialog's layouts and
// the command line the registration tool gets.
#include <gtest/gtest.h>

#include "common/Quit.h"
#include "common/RemoteServers.h"
#include "common/Setup.h"
#include "integration/RemoteServerForm.h"
#include "integration/RemoteServers.h"
#include "support/SetupHarness.h"

namespace integration {
namespace {

using testsupport::SetupHarness;
namespace tk = platform::toolkit;

// Checks how remote server details are read, completed and passed on. Each case writes a setup
// list, and a server file where needed, into a harness, then calls the code under test. A Remote
// key fills a RegistrationEntry, the Protocol keys fill a table in the setup state, and
// GetServerDetails uses that table to ask for whatever address or protocol is still empty.
// Unusable input ends in a SetupExit after message boxes, so those answers are queued first.
const char* const kList = "C:\\windows\\SETUP.LST";

// Has to run before any function that reads the list, since it sets the path they look up as well
// as writing the file. The body replaces the whole list, section headers included.
void UseList(SetupHarness& h, const std::string& body) {
  h.WriteFile(kList, body);
  h.setup.strSetupListPath = kList;
  h.setup.strSetupCaption = "Melodora32 Setup";
}

TEST(ReadRemoteServerInfo, ValidAndMalformedKeys) {
  struct Case {
    const char* value;  // "" = no key
    bool valid;
    const char* address;
    const char* protocol;
    int level;
  };
  // A value is address, protocol, level. Quotes protect a comma and blanks around a field are
  // dropped, so the third case gives a,b with ncalrpc and 0. Address and protocol may be empty but
  // the level may not: 7, 12, x and an empty level are all refused.
  const Case cases[] = {
      {",,1", true, "", "", 1},
      {"server1,ncacn_ip_tcp,6", true, "server1", "ncacn_ip_tcp", 6},
      {"\"a,b\" , ncalrpc ,0", true, "a,b", "ncalrpc", 0},
      {",ncalrpc,2", true, "", "ncalrpc", 2},
      {"", false, "", "", 0},
      {"s,p,7", false, "", "", 0},
      {"s,p,12", false, "", "", 0},
      {"s,p,", false, "", "", 0},
      {"s,p", false, "", "", 0},
      {"s", false, "", "", 0},
      {"s,p,x", false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetupHarness h;
    // The 3 in Remote3 is the index passed to the reader. For an empty value the key is left out
    // altogether, while the section stays.
    UseList(h, std::string("[Files]\r\n") + (*c.value ? std::string("Remote3=") + c.value + "\r\n" : ""));
    common::RegistrationEntry e;
    if (c.valid) {
      ASSERT_TRUE(common::fReadRemoteServerInfo(h.setup, "Files", 3, e));
      EXPECT_EQ(e.strNetworkAddress, c.address);
      EXPECT_EQ(e.strNetworkProtocol, c.protocol);
      EXPECT_EQ(e.intAuthLevel, c.level);
      EXPECT_TRUE(h.Boxes().empty());
    } else if (!*c.value) {
      // A missing key is an ordinary answer, false without a box. Only a key that is present but
      // malformed ends the installation.
      EXPECT_FALSE(common::fReadRemoteServerInfo(h.setup, "Files", 3, e));
      EXPECT_TRUE(h.Boxes().empty());
    } else {
      h.driver.Answer(1).Answer(1);
      EXPECT_THROW(common::fReadRemoteServerInfo(h.setup, "Files", 3, e), common::SetupExit);
      ASSERT_FALSE(h.Boxes().empty());
      // rfind with position 0 succeeds only at the start of the text, so this is a prefix test. It
      // fixes the file, the message and the section and leaves the rest of the box open.
      EXPECT_EQ(h.Boxes()[0].text.rfind(std::string(kList) + "\n\nInvalid line in setup information file!\n\n"
                                                             "Section:  Files\n",
                                        0),
                0u)
          << h.Boxes()[0].text;
      EXPECT_EQ(h.Boxes()[0].style, 16);
    }
  }
}

TEST(RemoteServerCommand, IsBuiltAsTheToolExpectsAndKeepsTypedTextOneArgument) {
  // The type library name comes from the server file's name. An ending of SVR in either case is
  // replaced, cat.svr giving cat.TLB, while any other ending stays and gets TLB added without a
  // dot, CAT.BIN giving CAT.BINTLB. The double blanks belong to the expected text.
  EXPECT_EQ(RemoteServerCommand("C:\\APP\\cat.svr", "host", "ncacn_ip_tcp", 2),
            "CLIREG32.EXE /s \"host\" /p ncacn_ip_tcp /a 2  /nologo  /t \"C:\\APP\\cat.TLB\" \"C:\\APP\\cat.svr\"");
  EXPECT_EQ(RemoteServerCommand("C:\\APP\\CAT.BIN", "h", "ncalrpc", 0),
            "CLIREG32.EXE /s \"h\" /p ncalrpc /a 0  /nologo  /t \"C:\\APP\\CAT.BINTLB\" \"C:\\APP\\CAT.BIN\"");
  // A quote typed into the address cannot close the quotes and add arguments.
  EXPECT_EQ(RemoteServerCommand("C:\\A.SVR", "x\" /t \"y", "ncalrpc", 0),
            "CLIREG32.EXE /s \"x\\\" /t \\\"y\" /p ncalrpc /a 0  /nologo  /t \"C:\\A.TLB\" \"C:\\A.SVR\"");
}

TEST(ServerFriendlyName, DescriptionNameOrNothing) {
  SetupHarness h;
  // The key is found whatever its case, and the first of two matches wins. An empty description
  // falls back to the file name, and a file that does not exist gives an empty text.
  h.WriteFile("C:\\A\\CAT.SVR", "[x]\r\nappdescription=Catalogue Server\r\nAppDescription=Later\r\n");
  h.WriteFile("C:\\A\\PLAIN.SVR", "[x]\r\nAppDescription=\r\n");
  EXPECT_EQ(GetServerFriendlyName(h.setup, "C:\\A\\CAT.SVR"), "Catalogue Server");
  EXPECT_EQ(GetServerFriendlyName(h.setup, "C:\\A\\PLAIN.SVR"), "PLAIN.SVR");
  EXPECT_EQ(GetServerFriendlyName(h.setup, "C:\\A\\NONE.SVR"), "");
}

TEST(ProtocolList, MalformedKeysMakeItUnreadable) {
  // Reading stops at the first missing number: with Protocol1, Protocol2 and Protocol4 the table
  // holds two entries and the fourth key is never reached. A key that lacks its comma, or either
  // side of it, makes the whole list unreadable.
  const std::pair<const char*, bool> cases[] = {
      {"Protocol1=ncalrpc,Local\r\nProtocol2=ncacn_np,Named Pipes\r\nProtocol4=x,y\r\n", true},
      {"Protocol1=ncalrpc\r\n", false},
      {"Protocol1=,Local\r\n", false},
      {"Protocol1=ncalrpc,\r\n", false},
  };
  for (const auto& [keys, ok] : cases) {
    SetupHarness h;
    UseList(h, std::string("[Setup]\r\n") + keys);
    EXPECT_EQ(fReadProtocolList(h.setup, kList, "Setup"), ok) << keys;
    if (ok) {
      EXPECT_EQ(h.setup.remoteServer.ProtocolTable.size(), 2u);
    }
  }
}

// The dialog as the user meets it: which rows are shown, where the buttons are, and what the choice yields.
TEST(RemoteServerDialog, LayoutsFollowWhatWasPreset) {
  struct Case {
    const char* name;
    const char* address;
    const char* protocol;
    bool addressRow, protocolRow;
    double moved;  // how far the buttons moved up
  };
  // A preset field hides its row, and the buttons and the form's lower edge move up by the 480
  // that row took. The case with both rows must stay first, because it supplies the height the
  // others are measured against.
  const Case cases[] = {
      {"neither preset", "", "", true, true, 0},
      {"address preset", "host", "", false, true, 480},
      {"protocol preset", "", "ncalrpc", true, false, 480},
  };
  double fullHeight = 0;  // the dialog with both rows
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    UseList(h,
            "[Setup]\r\nProtocol1=ncacn_ip_tcp,TCP/IP\r\nProtocol2=ncacn_nb_tcp,NetBIOS\r\n"
            "Protocol3=ncalrpc,Local RPC\r\n");
    h.WriteFile("C:\\A\\CAT.svr", "AppDescription=Catalogue Server\r\n");
    double buttonTop = 0, height = 0;
    bool shownAddress = false, shownProtocol = false;
    std::vector<std::string> items;
    // Runs while the form is showing, inside GetServerDetails. The form's state is copied into the
    // locals here and compared after the call returns.
    h.driver.OnForm("frmRemoteServerDetails", [&](tk::Form& form, tk::UserInput&) {
      auto& f = dynamic_cast<RemoteServerForm&>(form);
      buttonTop = f.cmdOK.Top();
      height = f.Height();
      shownAddress = f.txtNetworkAddress.Visible();
      shownProtocol = f.cboNetworkProtocol.Visible();
      EXPECT_EQ(f.lblServerName.Caption(), "Catalogue Server");
      // OK stays disabled until every row on show has been filled in, and must be enabled before
      // it is clicked below.
      EXPECT_FALSE(f.cmdOK.Enabled());
      for (int i = 0; i < f.cboNetworkProtocol.ListCount(); ++i) items.push_back(f.cboNetworkProtocol.List(i));
      if (shownAddress) f.txtNetworkAddress.SetText("server9");
      // Index 1 counts the offered items, not the keys in the list. With the unsupported second
      // protocol left out it picks Local RPC, so ncalrpc comes back.
      if (shownProtocol) f.cboNetworkProtocol.SetListIndex(1);
      EXPECT_TRUE(f.cmdOK.Enabled());
      f.cmdOK.RaiseClick();
    });
    // Passed by reference both ways: a preset text goes in and must come back unchanged, an empty
    // one is filled from the dialog.
    std::string address = c.address, protocol = c.protocol;
    GetServerDetails(h.setup, "C:\\A\\CAT.svr", address, protocol);
    EXPECT_EQ(shownAddress, c.addressRow);
    EXPECT_EQ(shownProtocol, c.protocolRow);
    // A second form that is never shown still has its buttons at their design position, which
    // gives the starting point for measuring the move.
    RemoteServerForm design(h.setup);
    EXPECT_EQ(design.cmdOK.Properties().top - buttonTop, c.moved);
    if (c.moved == 0) fullHeight = height;
    EXPECT_EQ(fullHeight - height, c.moved);
    // The second protocol is not supported here: the list offers the first and the third.
    EXPECT_EQ(items, (std::vector<std::string>{"TCP/IP", "Local RPC"}));
    EXPECT_EQ(address, *c.address ? c.address : "server9");
    EXPECT_EQ(protocol, *c.protocol ? c.protocol : "ncalrpc");
  }
}

TEST(RemoteServerDialog, BothPresetShowsNoDialogAndAnUnsupportedProtocolAsks) {
  SetupHarness h;
  UseList(h, "[Setup]\r\nProtocol1=ncacn_nb_tcp,NetBIOS\r\n");
  // With nothing left to ask, the form is skipped and only the protocol is checked. The server
  // file was never written, so its friendly name, and the quoted name in the message, is empty.
  std::string address = "host", protocol = "ncacn_nb_tcp";
  h.driver.Answer(tk::IDOK);
  GetServerDetails(h.setup, "C:\\A\\CAT.SVR", address, protocol);
  ASSERT_EQ(h.Boxes().size(), 1u);
  EXPECT_EQ(h.Boxes()[0].text,
            "This application will not be able to access the remote component '' until the protocol 'NetBIOS' is "
            "installed.");
  EXPECT_EQ(h.Boxes()[0].style, 65);
  EXPECT_TRUE(h.driver.ModalShowings().empty());
}

TEST(RemoteServerDialog, NoUsableProtocolEndsTheInstallation) {
  // Two ways to have no usable protocol: a list that cannot be read, and one that reads well but
  // names only protocols not supported here. The comma tests below tell them apart.
  for (const char* keys : {"Protocol1=ncalrpc\r\n", "Protocol1=ncacn_nb_tcp,NetBIOS\r\nProtocol2=x,Other\r\n"}) {
    SetupHarness h;
    UseList(h, std::string("[Setup]\r\n") + keys);
    for (int i = 0; i < 4; ++i) h.driver.Answer(tk::IDOK);
    std::string address, protocol;
    EXPECT_THROW(GetServerDetails(h.setup, "C:\\A\\CAT.SVR", address, protocol), common::SetupExit);
    ASSERT_FALSE(h.Boxes().empty());
    if (std::string(keys).find(',') == std::string::npos) {
      EXPECT_EQ(h.Boxes()[0].text, "Setup error:  An error occurred trying to read protocols from the SETUP.LST file.");
    } else {
      // The second box must end with the protocols by their friendly names. The searched text is
      // 17 characters long, so finding it at size minus 17 means nothing follows it.
      EXPECT_EQ(h.Boxes()[1].text.find("\n\n\tNetBIOS\n\tOther"), h.Boxes()[1].text.size() - 17) << h.Boxes()[1].text;
    }
  }
}

}  // namespace
}  // namespace integration
