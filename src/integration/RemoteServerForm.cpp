/*
 * Asks the user for whichever of a remote server's address and protocol is missing, laying the
 * dialog out for the rows it needs. The preset flags in setup.remoteServer steer it: they must be
 * set before the form loads, since loading hides a row by them and the button logic counts a
 * preset detail as answered. Loading also fills the protocol list from the setup list, keeping the
 * table index with each item. Continue merely hides the form, so the code that showed it can still
 * read the answers and must then unload it.
 */
#include "integration/RemoteServerForm.h"

#include <string>

#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "integration/RemoteServers.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"

namespace integration {

namespace tk = platform::toolkit;
using common::LoadMessageText;

namespace {

// The two rows share their columns; the row spacing is what a hidden row gives back.
constexpr double kLabelLeft = 240, kLabelWidth = 1860, kFieldLeft = 2160, kFieldWidth = 3180;
// The rows are 1980 - 1500 = 480 apart, and that difference is what the layout code takes away
// when a row is hidden.
constexpr double kAddressTop = 1500, kProtocolTop = 1980, kRowHeight = 315;
// Two buttons of 1500 with a gap of 300 take 3300 of the form's width of 5580, which leaves 1140
// on each side; the button positions in the constructor follow from this.
constexpr double kButtonTop = 2640, kButtonWidth = 1500, kButtonHeight = 420;

tk::FormDesign RemoteServerDesign() {
  tk::FormDesign d("frmRemoteServerDetails", 5580, 3300);
  d.Dialog().NoControlBox().NotInTaskbar();
  return d;
}

// The label sits 45 lower than its row, which brings its text level with the text inside the
// taller field. Its top is therefore greater than its own field's top, which matters to the
// comparison in Form_Load.
tk::Design RowLabel(std::string name, double top) {
  return tk::Design(std::move(name), kLabelLeft, top + 45, kLabelWidth, 255);
}

}  // namespace

// The controls take their places from the constants above; captions are set later, in Form_Load.
// The continue button starts disabled and is judged again at each change of the address or choice
// of a protocol.
RemoteServerForm::RemoteServerForm(common::Setup& setup)
    : tk::Form(setup.toolkit, RemoteServerDesign()),
      lblRemoteServerDetails(*this, tk::Design("lblRemoteServerDetails", 240, 150, 5100, 480).WordWrap()),
      Frame1(*this, tk::Design("Frame1", 240, 690, 5100, 630)),
      lblServerName(Frame1, tk::Design("lblServerName", 120, 255, 4860, 255).Bold().Align(tk::kCenter)),
      lblNetworkAddress(*this, RowLabel("lblNetworkAddress", kAddressTop)),
      txtNetworkAddress(*this, tk::Design("txtNetworkAddress", kFieldLeft, kAddressTop, kFieldWidth, kRowHeight)),
      lblNetworkProtocol(*this, RowLabel("lblNetworkProtocol", kProtocolTop)),
      cboNetworkProtocol(*this, tk::Design("cboNetworkProtocol", kFieldLeft, kProtocolTop, kFieldWidth, kRowHeight)),
      cmdOK(*this, tk::Design("cmdOK", 1140, kButtonTop, kButtonWidth, kButtonHeight).Default().Disabled()),
      cmdCancel(*this, tk::Design("cmdCancel", 2940, kButtonTop, kButtonWidth, kButtonHeight)),
      setup_(setup) {
  // Hiding ends the modal display but keeps the controls and their contents, which
  // GetServerDetails reads before it unloads the form.
  cmdOK.OnClick = [this] { Hide(); };
  cmdCancel.OnClick = [this] { common::QuitSetup(setup_, *this, common::kExitUserLeft); };
  txtNetworkAddress.OnChange = [this] { cmdOK.SetEnabled(fCanContinue()); };
  cboNetworkProtocol.OnClick = [this] { cmdOK.SetEnabled(fCanContinue()); };
}

void RemoteServerForm::Form_Load() {
  SetCaption(LoadMessageText(904));
  lblRemoteServerDetails.SetCaption(LoadMessageText(905));
  lblNetworkAddress.SetCaption(LoadMessageText(900));
  lblNetworkProtocol.SetCaption(LoadMessageText(901));
  cmdOK.SetCaption(LoadMessageText(902));
  cmdCancel.SetCaption(LoadMessageText(903));

  FillProtocolList();

  const common::RemoteServerState& state = setup_.remoteServer;
  bool fRowHidden = false;
  double dblBoundary = 0;
  // At most one row is hidden: GetServerDetails shows this form only when at least one detail is
  // missing.
  if (state.fAddressPreset) {
    txtNetworkAddress.SetVisible(false);
    lblNetworkAddress.SetVisible(false);
    dblBoundary = txtNetworkAddress.Top();
    fRowHidden = true;
  } else if (state.fProtocolPreset) {
    cboNetworkProtocol.SetVisible(false);
    lblNetworkProtocol.SetVisible(false);
    dblBoundary = cboNetworkProtocol.Top();
    fRowHidden = true;
  }
  if (fRowHidden) {
    // Measured before the loop, because the loop may move the protocol box and the difference
    // would then be wrong.
    const double dblStep = cboNetworkProtocol.Top() - txtNetworkAddress.Top();
    // Only the controls placed on the form itself: a control inside the frame is measured from the frame.
    for (tk::Control* control : Controls()) {
      if (&control->ContainerOf() != this) continue;
      // With the address preset the boundary is 1500: the protocol box goes from 1980 to 1500 and
      // the buttons from 2640 to 2160, while the form shrinks from 3300 to 2820. The hidden row's
      // label moves as well, which does not show.
      if (control->Top() > dblBoundary) control->SetTop(control->Top() - dblStep);
    }
    SetHeight(Height() - dblStep);
  }

  // Centred only now, because the height may just have changed.
  const tk::Screen& screen = setup_.toolkit.TheScreen();
  SetTop((screen.Height() - Height()) / 2);
  SetLeft((screen.Width() - Width()) / 2);
}

void RemoteServerForm::Form_QueryUnload(int& cancel, int unloadMode) {
  common::QuitUnlessUnloadedByCode(setup_, *this, cancel, unloadMode);
}

void RemoteServerForm::FillProtocolList() {
  cboNetworkProtocol.Clear();
  common::RemoteServerState& state = setup_.remoteServer;
  constexpr int kStyle = tk::MB_OK + tk::MB_ICONEXCLAMATION;
  // A section without protocol keys reads successfully but leaves the table empty, so both
  // conditions are needed.
  if (!fReadProtocolList(setup_, setup_.strSetupListPath, "Setup") || state.ProtocolTable.empty()) {
    common::ShowErrorMessage(setup_, LoadMessageText(909), kStyle, setup_.strSetupCaption);
    common::QuitSetup(setup_, *this, common::kExitFatal);
  }
  // A copy: the support check may read the table again (it never changes a well-formed one).
  const std::vector<common::ProtocolEntry> table = state.ProtocolTable;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!fIsProtocolSeqSupported(setup_, table[i].strSequence, table[i].strFriendlyName)) continue;
    cboNetworkProtocol.AddItem(table[i].strFriendlyName);
    // Skipped protocols make list positions differ from table positions, so each item carries its
    // table index. If the second of three is unsupported, list item 1 carries 2. Using the last
    // position relies on AddItem appending; a sorted list would break it.
    cboNetworkProtocol.SetItemData(cboNetworkProtocol.ListCount() - 1, static_cast<long>(i));
  }
  if (cboNetworkProtocol.ListCount() == 0) {
    common::ShowErrorMessage(setup_, LoadMessageText(910), kStyle, setup_.strSetupCaption);
    std::string strText = LoadMessageText(911) + common::LF;
    // Names each protocol of the table, one to a line, so the user sees which ones would have
    // served.
    for (const common::ProtocolEntry& protocol : table) strText += common::LF + ("\t" + protocol.strFriendlyName);
    common::ShowErrorMessage(setup_, strText, kStyle, setup_.strSetupCaption);
    common::QuitSetup(setup_, *this, common::kExitFatal);
  }
}

// A preset detail counts as answered, since its hidden control stays empty. The address is only
// tested for being empty, so a single blank passes.
bool RemoteServerForm::fCanContinue() {
  const common::RemoteServerState& state = setup_.remoteServer;
  if (cboNetworkProtocol.ListIndex() < 0 && !state.fProtocolPreset) return false;
  if (txtNetworkAddress.Text().empty() && !state.fAddressPreset) return false;
  return true;
}

std::string RemoteServerForm::SelectedSequence() {
  const int intIndex = cboNetworkProtocol.ListIndex();
  if (intIndex < 0) return {};
  // The index refers to the table as it was when the list was filled, so this has to be called
  // before the table is read again with other contents.
  const auto entry = static_cast<std::size_t>(cboNetworkProtocol.ItemData(intIndex));
  const auto& table = setup_.remoteServer.ProtocolTable;
  return entry < table.size() ? table[entry].strSequence : std::string();
}

}  // namespace integration
