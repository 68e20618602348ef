/*
 * Shows one table row per drive with the space required, available and still lacking, and returns
 * the user's choice in setup.intDialogResult. Form_Load does the main work: it copies the hidden
 * template labels for each letter in strDriveLetters, fills them from DriveSpaceTable, and then
 * moves the buttons and sizes the window to fit the number of rows. It only reads the figures, so
 * they must be complete before the window loads. The Exit button goes to QuitSetup instead of
 * setting a result.
 */
#include "install/DiskSpaceDialog.h"

#include <cmath>

#include "common/Messages.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "platform/runtime/Convert.h"
#include "platform/toolkit/Toolkit.h"

namespace install {

namespace tk = platform::toolkit;
using common::LoadMessageText;
using platform::runtime::CInt;
using platform::runtime::CLng;

namespace {

constexpr double kButtonWidth = 1500;
constexpr double kButtonHeight = 420;

tk::FormDesign DiskSpaceDesign() {
  tk::FormDesign d("frmDskSpace", 5460, 2700);
  d.Dialog().AutoRedraw().Bold();
  return d;
}

// A column heading: right-aligned over its column, wrapping onto a second line.
tk::Design Heading(std::string name, double left) {
  return tk::Design(std::move(name), left, 804, 1260, 390).Align(tk::kRightJustify).WordWrap().Bold();
}

// A row template, copied once per drive; its border only marks it out on the design.
tk::Design RowTemplate(std::string name, double left, double width, bool fNumber) {
  tk::Design d(std::move(name), left, 1308, width, 195);
  d.Border(tk::kFixedSingle).Hidden().Bold();
  if (fNumber) d.Align(tk::kRightJustify);
  return d;
}

}  // namespace

std::string FormatKilobytes(std::int64_t lngBytes) {
  // Halves round away from zero, as number formats do.
  const double dblKilobytes = static_cast<double>(lngBytes) / 1024.0;
  // 1536 bytes are 1.5 and give "2 K", 1535 give "1 K". The -1 of a drive that could not be
  // measured comes out as "0 K".
  const long long lngRounded = std::llround(dblKilobytes);
  return std::to_string(lngRounded) + " K";
}

DiskSpaceForm::DiskSpaceForm(common::Setup& setup)
    : tk::Form(setup.toolkit, DiskSpaceDesign()),
      lblNoSpace(*this, tk::Design("lblNoSpace", 195, 150, 4980, 390).WordWrap().Bold()),
      lblDiskH(*this, tk::Design("lblDiskH", 240, 1005, 504, 195).Bold()),
      lblReqH(*this, Heading("lblReqH", 804)),
      lblAvailH(*this, Heading("lblAvailH", 2352)),
      lblNeedH(*this, Heading("lblNeedH", 3888)),
      shpHeading(*this, tk::Design("shpHeading", 192, 744, 4980, 480)),
      shpSpace(*this, tk::Design("shpSpace", 192, 1224, 4980, 312)),
      lblDisk(*this, RowTemplate("lblDisk", 240, 504, false)),
      lblReq(*this, RowTemplate("lblReq", 804, 1260, true)),
      lblAvail(*this, RowTemplate("lblAvail", 2340, 1260, true)),
      lblNeed(*this, RowTemplate("lblNeed", 3888, 1260, true)),
      cmdChgDrv(*this, tk::Design("cmdChgDrv", 240, 1800, kButtonWidth, kButtonHeight).Default()),
      cmdInstall(*this, tk::Design("cmdInstall", 1932, 1800, kButtonWidth, kButtonHeight)),
      cmdExit(*this, tk::Design("cmdExit", 3624, 1800, kButtonWidth, kButtonHeight).Cancel()),
      setup_(setup) {
  cmdInstall.OnClick = [this] {
    // Stored before Unload, since the code that waits on the modal window reads it as soon as the
    // window is gone.
    setup_.intDialogResult = 1;
    Unload();
  };
  cmdChgDrv.OnClick = [this] {
    setup_.intDialogResult = 2;
    Unload();
  };
  cmdExit.OnClick = [this] { common::QuitSetup(setup_, *this, common::kExitUserLeft); };
}

void DiskSpaceForm::Form_Load() {
  cmdChgDrv.SetCaption(LoadMessageText(708));
  cmdInstall.SetCaption(LoadMessageText(707));
  cmdExit.SetCaption(LoadMessageText(703));
  lblNoSpace.SetCaption(LoadMessageText(713));
  lblDiskH.SetCaption(LoadMessageText(709));
  lblReqH.SetCaption(LoadMessageText(712));
  lblAvailH.SetCaption(LoadMessageText(710));
  lblNeedH.SetCaption(LoadMessageText(711));
  SetCaption(setup_.strSetupCaption);

  // The design height of 195 gives rows 312 apart, the height shpSpace has for a single row.
  const std::int32_t lngRowHeight = CLng(lblDisk[0].Height() * 1.6);
  double dblRowTop = lblDisk[0].Top();
  // Done before the rows are loaded, so that the copies have no border either.
  for (auto* templ : {&lblDisk[0], &lblReq[0], &lblAvail[0], &lblNeed[0]}) templ->SetBorderStyle(tk::kBSNone);

  const std::string& strLetters = setup_.diskSpace.strDriveLetters;
  // Index 0 is the template, so rows count from 1 and the letter of row k is at k - 1.
  for (std::size_t k = 1; k <= strLetters.size(); ++k) {
    const int intRow = static_cast<int>(k);
    const common::DriveSpace& space = setup_.diskSpace.DriveSpaceTable[strLetters[k - 1]];
    // A drive with enough room shows 0 here. The subtraction is 64-bit because a free space of -1
    // against the largest 32-bit need would not fit in 32 bits.
    const std::int64_t lngShort =
        space.lngFree < space.lngNeeded ? static_cast<std::int64_t>(space.lngNeeded) - space.lngFree : 0;
    lblDisk.Load(intRow);
    lblReq.Load(intRow);
    lblAvail.Load(intRow);
    lblNeed.Load(intRow);
    lblDisk[intRow].SetCaption(std::string(1, strLetters[k - 1]) + ":");
    lblReq[intRow].SetCaption(FormatKilobytes(space.lngNeeded));
    lblAvail[intRow].SetCaption(FormatKilobytes(space.lngFree));
    lblNeed[intRow].SetCaption(FormatKilobytes(lngShort));
    // A copy starts out hidden and at the template's place, so each cell has to be moved to its
    // row and shown.
    for (tk::Label* cell : {&lblDisk[intRow], &lblReq[intRow], &lblAvail[intRow], &lblNeed[intRow]}) {
      cell->SetTop(dblRowTop);
      cell->SetVisible(true);
    }
    dblRowTop += lngRowHeight;
  }

  // The frame grows with the table and everything below follows from it: three drives make it 936
  // high, which puts the buttons at 1224 + 936 + 420 = 2580 and makes the window 3630 high.
  shpSpace.SetHeight(static_cast<double>(lngRowHeight) * static_cast<double>(strLetters.size()));
  const double dblButtonTop = shpSpace.Top() + shpSpace.Height() + cmdChgDrv.Height();
  cmdChgDrv.SetTop(dblButtonTop);
  cmdInstall.SetTop(dblButtonTop);
  cmdExit.SetTop(dblButtonTop);
  SetHeight(dblButtonTop + 2.5 * cmdChgDrv.Height());

  // The line lies half a button height above the buttons. Centring comes last because it depends
  // on the final height.
  common::Draw3DLine(setup_, *this, 100, CInt(dblButtonTop - cmdChgDrv.Height() / 2), CInt(ScaleWidth() - 200));
  common::CenterForm(setup_, *this);
}

void DiskSpaceForm::Form_QueryUnload(int& cancel, int unloadMode) {
  common::QuitUnlessUnloadedByCode(setup_, *this, cancel, unloadMode);
}

}  // namespace install
