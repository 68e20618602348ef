// frmRemoteServerDetails: asks for the network address and the RPC protocol sequence of a remote server when
// SETUP.LST leaves them empty. A detail that was preset has its row hidden; the rows and buttons below it move up
// by the row spacing and the dialog becomes shorter by the same, so no gap is left. Continue is enabled only while
// every row shown has an answer.
#pragma once

#include "platform/toolkit/Form.h"

namespace common {
struct Setup;
}

namespace integration {

class RemoteServerForm : public platform::toolkit::Form {
 public:
  explicit RemoteServerForm(common::Setup& setup);

  platform::toolkit::Label lblRemoteServerDetails;
  platform::toolkit::Frame Frame1;
  platform::toolkit::Label lblServerName;
  platform::toolkit::Label lblNetworkAddress;
  platform::toolkit::TextBox txtNetworkAddress;
  platform::toolkit::Label lblNetworkProtocol;
  platform::toolkit::ComboBox cboNetworkProtocol;
  platform::toolkit::CommandButton cmdOK;
  platform::toolkit::CommandButton cmdCancel;

  // The list's items with the protocol table's entries they stand for; leaves when no protocol can be offered.
  void FillProtocolList();
  // Every row shown has an answer.
  bool fCanContinue();
  // The sequence behind the selected list item; empty when none is selected.
  std::string SelectedSequence();

 protected:
  void Form_Load() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;

 private:
  common::Setup& setup_;
};

}  // namespace integration
