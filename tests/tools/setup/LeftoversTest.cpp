// What the first stage gives back after the installer: the media's drive letter, SETUP.LST, and the unlogged
// SharedDLLs key; and what it finds before touching the prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/support/LogWriter.h"
#include "setup/FirstStage.h"
#include "setup/Leftovers.h"
#include "support/FirstStagePrefix.h"
#include "support/SetupHarness.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using testsupport::SetupHarness;
using tools::setup::GiveBack;
using tools::setup::NoteBeforePreparing;
using tools::setup::PrepareInstallation;

const char* const kCounts = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char* const kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

using Media = testsupport::FirstStageMedia;
using testsupport::MakeMedia;

void MakeKey(SetupHarness& h, const std::string& path) {
  reg::HKEY k = 0;
  ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  h.machine.Reg().RegCloseKey(k);
}

void SetString(SetupHarness& h, const std::string& path, const std::string& name, const std::string& data) {
  reg::HKEY k = 0;
  ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  h.machine.Reg().RegSetValueExA(k, name.c_str(), 0, reg::REG_SZ, reinterpret_cast<const platform::BYTE*>(data.c_str()),
                                 static_cast<platform::DWORD>(data.size() + 1));
  h.machine.Reg().RegCloseKey(k);
}

bool HasKey(SetupHarness& h, const std::string& path) {
  return h.machine.Reg().SubKeys(reg::HKEY_LOCAL_MACHINE, path).has_value();
}

// The Drives key lives in the native view.
std::optional<std::vector<reg::ValueInfo>> DriveValues(SetupHarness& h) {
  h.machine.Reg().SetView(reg::View::Native);
  auto values = h.machine.Reg().Values(reg::HKEY_LOCAL_MACHINE, "Software\\Wine\\Drives");
  h.machine.Reg().SetView(reg::View::Wow32);
  return values;
}

bool WineKeyExists(SetupHarness& h) {
  h.machine.Reg().SetView(reg::View::Native);
  const bool exists = h.machine.Reg().SubKeys(reg::HKEY_LOCAL_MACHINE, "Software\\Wine").has_value();
  h.machine.Reg().SetView(reg::View::Wow32);
  return exists;
}

TEST(Leftovers, TheMediaDriveAndSetupListGoBackToWhatWasThere) {
  struct Case {
    const char* name;
    reg::Arch arch;
    bool listBefore;
    bool staleDriveValue;  // d: has a value under Wine\Drives but no link
  } cases[] = {
      {"fresh win32 prefix", reg::Arch::Win32, false, false},
      {"fresh win64 prefix", reg::Arch::Win64, false, false},
      {"a SETUP.LST of another setup was there", reg::Arch::Win32, true, false},
      {"d: was known to Wine without a link", reg::Arch::Win64, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HarnessOptions options;
    options.arch = c.arch;
    SetupHarness h(options);
    const Media m = MakeMedia(h.root.Path());
    if (c.listBefore) h.WriteFile("C:\\windows\\SETUP.LST", "[Setup]\r\nTitle=Another\r\n");
    if (c.staleDriveValue) {
      h.machine.Reg().SetView(reg::View::Native);
      SetString(h, "Software\\Wine\\Drives", "d:", "cdrom");
      h.machine.Reg().SetView(reg::View::Wow32);
    }
    const auto valuesBefore = DriveValues(h);
    const bool wineKeyBefore = WineKeyExists(h);

    const auto before = NoteBeforePreparing(h.machine);
    const auto prepared = PrepareInstallation(h.machine, m.dir, m.program);
    ASSERT_EQ(prepared.mappedDrive, 'D');
    GiveBack(h.machine, before, prepared.mappedDrive, [](const std::string& line) { ADD_FAILURE() << line; });
    h.machine.ReloadRegistry();  // what was saved

    EXPECT_FALSE(h.machine.DriveRoot('D'));
    EXPECT_EQ(WineKeyExists(h), wineKeyBefore);
    const auto valuesAfter = DriveValues(h);
    ASSERT_EQ(valuesAfter.has_value(), valuesBefore.has_value());
    if (valuesBefore) {
      ASSERT_EQ(valuesAfter->size(), valuesBefore->size());
      for (std::size_t i = 0; i < valuesBefore->size(); ++i) {
        EXPECT_EQ((*valuesAfter)[i].name, (*valuesBefore)[i].name);
        EXPECT_EQ((*valuesAfter)[i].data, (*valuesBefore)[i].data);
      }
    }
    if (c.listBefore)
      EXPECT_EQ(h.ReadFile("C:\\windows\\SETUP.LST"), "[Setup]\r\nTitle=Another\r\n");
    else
      EXPECT_FALSE(h.Exists("C:\\windows\\SETUP.LST"));
  }
}

TEST(Leftovers, AFailedPreparationGivesBackTheLetterItMapped) {
  SetupHarness h;
  const Media m = MakeMedia(h.root.Path());
  const auto before = NoteBeforePreparing(h.machine);
  // The removal utility cannot be placed: the preparation stops after the media got its letter.
  EXPECT_THROW(PrepareInstallation(h.machine, m.dir, h.root / "no-such-program"), tools::setup::SetupError);
  const char mapped = tools::setup::MappedSince(h.machine, before);
  EXPECT_EQ(mapped, 'D');
  GiveBack(h.machine, before, mapped, [](const std::string&) {});
  EXPECT_FALSE(h.machine.DriveRoot('D'));
  EXPECT_FALSE(DriveValues(h).has_value());
}

// The installer makes SharedDLLs without logging it. After a complete installation its placed log learns that
// the key is the installation's; after one that did not complete (the removal has run) an empty key goes.
TEST(Leftovers, TheSharedCountsKeyIsTheInstallationsOnlyWhenItMadeIt) {
  struct Case {
    const char* name;
    bool existedBefore;
    bool completed;  // a new uninstall entry names a placed log
    bool keyGoes;
    bool noted;
  } cases[] = {
      {"made by a completed installation", false, true, false, true},
      {"made by an installation taken back", false, false, true, false},
      {"there before, completed", true, true, false, false},
      {"there before, taken back", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    const Media m = MakeMedia(h.root.Path());
    if (c.existedBefore) MakeKey(h, kCounts);
    SetString(h, std::string(kUninstall) + "\\Other", "UninstallString", "other.exe");
    const auto before = NoteBeforePreparing(h.machine);
    const auto prepared = PrepareInstallation(h.machine, m.dir, m.program);

    // What the installer leaves: the key, and on completion the entry and its placed log.
    MakeKey(h, kCounts);
    const std::string log = "C:\\Program Files\\Melodora32\\QLREMOVE.LOG";
    if (c.completed) {
      platform::support::LogWriter writer;
      fs::create_directories(h.Host("C:\\Program Files\\Melodora32"));
      ASSERT_EQ(writer.EnableLogging(h.Host(log).string()), 0);
      writer.DisableLogging();
      SetString(h, std::string(kUninstall) + "\\QLREMOVE #1", "UninstallString",
                "C:\\windows\\QLREMOVE.EXE -n \"" + log + "\" ");
    }
    GiveBack(h.machine, before, prepared.mappedDrive, [](const std::string& line) { ADD_FAILURE() << line; });
    h.machine.ReloadRegistry();

    EXPECT_EQ(HasKey(h, kCounts), !c.keyGoes);
    if (c.completed) {
      const std::string text = h.ReadFile(log);
      EXPECT_EQ(text.find("NOTE\tmelodora-setup: key made by the installation, "
                          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs\n") !=
                    std::string::npos,
                c.noted)
          << text;
    }
  }
}

}  // namespace

// The lock's note carries what a killed run must have given back; every byte of an earlier SETUP.LST survives it.
TEST(Leftovers, TheRunNoteKeepsWhatIsToBeGivenBack) {
  using tools::setup::ReadRunNote;
  using tools::setup::RunNote;
  using tools::setup::WriteRunNote;
  tools::setup::Leftovers before;
  before.drivesKeyExisted = false;
  before.sharedCountsExisted = false;
  before.linkedLetters = "CZ";
  before.driveValuesBefore["e:"] = {'c', 'd', 'r', 'o', 'm', 0};
  before.uninstallEntriesBefore = {"qlremove #1", "other entry"};
  before.setupListBefore = std::string("[Setup]\r\nTitle=Old\r\n\n\0\xff end", 24);

  const RunNote read = ReadRunNote(WriteRunNote({R"(C:\windows\temp\ML01.LOG)", before, 'D'}));
  EXPECT_EQ(read.log, R"(C:\windows\temp\ML01.LOG)");
  EXPECT_EQ(read.mappedDrive, 'D');
  ASSERT_TRUE(read.before);
  EXPECT_FALSE(read.before->drivesKeyExisted);
  EXPECT_FALSE(read.before->sharedCountsExisted);
  EXPECT_EQ(read.before->linkedLetters, "CZ");
  EXPECT_EQ(read.before->driveValuesBefore, before.driveValuesBefore);
  EXPECT_EQ(read.before->uninstallEntriesBefore, before.uninstallEntriesBefore);
  EXPECT_EQ(read.before->setupListBefore, before.setupListBefore);

  // Nothing lent (no letter mapped, no list there before), and a note of an earlier version: the log alone.
  const RunNote none = ReadRunNote(WriteRunNote({"", tools::setup::Leftovers{}, 0}));
  EXPECT_EQ(none.log, "");
  ASSERT_TRUE(none.before);
  EXPECT_EQ(none.mappedDrive, 0);
  EXPECT_FALSE(none.before->setupListBefore);
  const RunNote old = ReadRunNote(R"(C:\windows\temp\ML02.LOG)");
  EXPECT_EQ(old.log, R"(C:\windows\temp\ML02.LOG)");
  EXPECT_FALSE(old.before);
}
