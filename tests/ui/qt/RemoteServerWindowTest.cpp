// frmRemoteServerDetails in real (offscreen) windows, in each of its layouts: the rows that are shown, where the
// widgets below a hidden row end up, the dialog's height and place on the screen, Continue following the answers,
// and a screenshot of each under artifacts/.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <string>

#include "QtUiRig.h"
#include "integration/RemoteServerForm.h"
#include "integration/RemoteServers.h"
#include "platform/toolkit/qt/QtPaint.h"

namespace uiqt {
namespace {

constexpr const char* kServerFile = R"(C:\Program Files\Melodora32\CATALOG.SVR)";

void PrepareServer(common::Setup& setup) {
  setup.strSetupListPath = R"(C:\windows\SETUP.LST)";
  testsupport::WriteFile(setup.machine.HostPath(setup.strSetupListPath, platform::kernel::Existence::Any),
                         "[Setup]\r\nProtocol1=ncacn_ip_tcp,TCP/IP\r\nProtocol2=ncalrpc,Local RPC\r\n");
  testsupport::WriteFile(setup.machine.HostPath(kServerFile, platform::kernel::Existence::Any),
                         "[Server]\r\nAppDescription=Melodora Catalogue Server\r\n");
  setup.strSetupCaption = "Melodora32 Setup";
}

// Where a control's widget lies in the dialog's client area, in pixels.
QRect InClient(QWidget* widget, QWidget* window) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); }

// Nothing shown is cut off by the shorter dialog, and nothing shown lies below the buttons' row.
void ExpectNothingBelowTheButtons(tq::QtBackend& backend, tk::Form& form, QWidget* window, int buttonTop) {
  for (tk::Control* control : form.Controls()) {
    QWidget* w = tq::WidgetOf(backend, *control);
    if (!w || !w->isVisibleTo(window)) continue;
    SCOPED_TRACE(control->FullName());
    const QRect r = InClient(w, window);
    EXPECT_TRUE(window->rect().contains(r));
    EXPECT_LE(r.top(), buttonTop);
  }
}

TEST(RemoteServerWindow, EachLayoutHidesItsRowClosesTheGapAndIsPhotographed) {
  struct Case {
    const char* file;
    const char* address;  // preset in SETUP.LST's Remote key
    const char* protocol;
    bool addressRow, protocolRow;
  };
  const Case cases[] = {
      {"frmRemoteServerDetails-both-rows.png", "", "", true, true},
      {"frmRemoteServerDetails-protocol-row.png", "catalogue.example", "", false, true},
      {"frmRemoteServerDetails-address-row.png", "", "ncalrpc", true, false},
  };
  // The full layout's figures, in pixels, which the others are measured against.
  int fullHeight = 0, fullButtonTop = 0, fullProtocolTop = 0, fullAddressTop = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    InstallerRig rig(InstallerRig::Windows());
    common::Setup& setup = rig.setup();
    PrepareServer(setup);

    bool seen = false;
    Robot robot;
    robot.Then(
        "frmRemoteServerDetails",
        [&] {
          return !rig.app().ModalForms().empty() && rig.app().ModalForms().back()->Name() == "frmRemoteServerDetails" &&
                 !OpenBox();
        },
        [&] {
          auto& frm = dynamic_cast<integration::RemoteServerForm&>(*rig.app().ModalForms().back());
          tq::SyncNow(rig.backend(), frm);
          QWidget* window = tq::WindowOf(rig.backend(), frm);
          const auto widget = [&](const tk::Control& control) { return tq::WidgetOf(rig.backend(), control); };
          const auto shown = [&](const tk::Control& control) {
            QWidget* w = widget(control);
            return w && w->isVisibleTo(window);
          };
          EXPECT_TRUE(tq::Snapshot(rig.backend(), frm).save(QString::fromStdString(ArtifactPath(c.file))));
          seen = true;

          EXPECT_EQ(shown(frm.txtNetworkAddress), c.addressRow);
          EXPECT_EQ(shown(frm.lblNetworkAddress), c.addressRow);
          EXPECT_EQ(shown(frm.cboNetworkProtocol), c.protocolRow);
          EXPECT_EQ(shown(frm.lblNetworkProtocol), c.protocolRow);
          EXPECT_EQ(qobject_cast<QLabel*>(widget(frm.lblServerName))->text().toStdString(),
                    "Melodora Catalogue Server");

          // The dialog sits in the middle of the screen, and its height in pixels follows its twips.
          const tk::Screen& screen = rig.app().TheScreen();
          EXPECT_EQ(frm.Top(), (screen.Height() - frm.Height()) / 2);
          EXPECT_EQ(frm.Left(), (screen.Width() - frm.Width()) / 2);
          const int height = window->height();
          const int buttonTop = InClient(widget(frm.cmdOK), window).top();
          EXPECT_EQ(InClient(widget(frm.cmdCancel), window).top(), buttonTop);
          if (c.addressRow && c.protocolRow) {
            fullHeight = height;
            fullButtonTop = buttonTop;
            fullAddressTop = InClient(widget(frm.txtNetworkAddress), window).top();
            fullProtocolTop = InClient(widget(frm.cboNetworkProtocol), window).top();
          } else {
            // What the hidden row gives back: the distance between the two rows.
            const int step = fullProtocolTop - fullAddressTop;
            EXPECT_GT(step, 0);
            EXPECT_EQ(buttonTop, fullButtonTop - step);
            EXPECT_EQ(height, fullHeight - step);
            // The row that stays: the protocol row moves up into the address row's place; the address row,
            // above the hidden one, stays where it was.
            if (c.protocolRow) {
              EXPECT_EQ(InClient(widget(frm.cboNetworkProtocol), window).top(), fullAddressTop);
            }
            if (c.addressRow) {
              EXPECT_EQ(InClient(widget(frm.txtNetworkAddress), window).top(), fullAddressTop);
            }
          }
          ExpectNothingBelowTheButtons(rig.backend(), frm, window, buttonTop);

          // Continue: only once every row shown has an answer, and it stays in step with fCanContinue.
          QWidget* ok = widget(frm.cmdOK);
          EXPECT_FALSE(ok->isEnabled());
          EXPECT_FALSE(frm.fCanContinue());
          // and it looks so: its text is drawn greyed, not in the colour of an enabled button's.
          EXPECT_NE(ok->palette().color(QPalette::Disabled, QPalette::ButtonText),
                    ok->palette().color(QPalette::Active, QPalette::ButtonText));
          if (c.addressRow) {
            auto* edit = qobject_cast<QLineEdit*>(widget(frm.txtNetworkAddress));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            for (const char ch : std::string("srv7")) {
              QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(ch)));
              QApplication::sendEvent(edit, &press);
            }
            QApplication::processEvents();
            EXPECT_EQ(frm.txtNetworkAddress.Text(), "srv7");
            EXPECT_EQ(ok->isEnabled(), frm.fCanContinue());
            EXPECT_EQ(ok->isEnabled(), !c.protocolRow);
          }
          if (c.protocolRow) {
            auto* combo = qobject_cast<QComboBox*>(widget(frm.cboNetworkProtocol));
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->count(), 2);
            combo->setFocus();
            KeyClick(combo, Qt::Key_Down);  // the first item; Down again: the second
            KeyClick(combo, Qt::Key_Down);
            QApplication::processEvents();
            EXPECT_EQ(frm.SelectedSequence(), "ncalrpc");
          }
          EXPECT_TRUE(frm.fCanContinue());
          EXPECT_TRUE(ok->isEnabled());
          MouseClick(ok);
        });

    std::string address = c.address, protocol = c.protocol;
    integration::GetServerDetails(setup, kServerFile, address, protocol);
    EXPECT_TRUE(robot.Done());
    EXPECT_TRUE(seen);
    EXPECT_EQ(address, *c.address ? std::string(c.address) : "srv7");
    EXPECT_EQ(protocol, "ncalrpc");
  }
}

}  // namespace
}  // namespace uiqt
