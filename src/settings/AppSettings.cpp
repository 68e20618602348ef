#include "settings/AppSettings.h"

#include <string>
#include <vector>

#include "common/PathTests.h"
#include "common/RegistryOps.h"
#include "common/Setup.h"
#include "platform/kernel/Machine.h"

namespace settings {

namespace {

using common::HKEY;

struct SettingValue {
  const char* strName;
  const char* strDefault;
};

// One of the two keys: its sub key below "Software\Program Settings", the section of melodora.ini that holds the
// same entries, and its values in the order they are written.
struct SettingsKey {
  const char* strSubKey;
  const char* strSection;
  std::vector<SettingValue> values;
};

constexpr const char* kSettingsKeyPath = "Software\\Program Settings";
constexpr const char* kSettingsRoot = "Software";
constexpr const char* kSettingsBelowRoot = "Program Settings";
constexpr const char* kOldSettingsFile = "melodora.ini";

const SettingsKey kSettingsKeys[] = {
    {"Melodora32\\Options",
     "Options",
     {{"SaveViewsOnExit", "True"}, {"AssignArtistTip", "True"}, {"AutoCompact", "2"}, {"CompactCycle", "500000"}}},
    {"Melodora32\\Views",
     "Views",
     {{"View1", "Composer\\Work"},
      {"View2", "Genre\\Composer-Work"},
      {"View3", "Artist\\Recording-Composer-Work"},
      {"View4", "Instrument\\Composer-Work"},
      {"View5", "Label\\Recording-Artist-Composer-Work"}}},
};

// The old program read its entries into a buffer of 100 characters: at most 99 of them.
constexpr std::size_t kMaxEntryChars = 99;

// The first characters of a UTF-8 text, counted as characters (each one an ANSI character in the file).
std::string FirstChars(const std::string& strText, std::size_t nChars) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < strText.size(); ++i) {
    if ((static_cast<unsigned char>(strText[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (n++ == nChars) return strText.substr(0, i);
  }
  return strText;
}

// An entry of the old settings file, or empty when it is absent, its section is absent or it is empty.
std::string ReadOldEntry(common::Setup& setup, const std::string& strFile, const char* strSection,
                         const char* strName) {
  // Room for 99 characters of up to three bytes each: the cut is made by characters below.
  std::vector<char> buffer(kMaxEntryChars * 3 + 1, '\0');
  const platform::DWORD lngCount = setup.machine.GetPrivateProfileStringA(
      strSection, strName, "", buffer.data(), static_cast<platform::DWORD>(buffer.size()), strFile.c_str());
  // What was read ends at the count, and at a NUL a binary file may hold before it.
  std::string strRead(buffer.data(), lngCount);
  strRead.resize(strRead.find('\0') == std::string::npos ? strRead.size() : strRead.find('\0'));
  return FirstChars(strRead, kMaxEntryChars);
}

// Whether the key is to be written at all: not when it exists, nor when it cannot be made (already reported).
bool fCreateSettingsKey(common::Setup& setup, const SettingsKey& key, HKEY& hKey) {
  const std::string strFull = std::string(kSettingsKeyPath) + "\\" + key.strSubKey;
  HKEY hExisting = 0;
  if (common::fRegOpenKey(setup, platform::registry::HKEY_CURRENT_USER, strFull, hExisting)) {
    common::fRegCloseKey(setup, hExisting);
    return false;
  }
  // Made from "Software" down, so that the log holds every level this installation adds ("Program Settings"
  // included, when no other program made it) and removal takes back what it added, and no more.
  return common::fRegCreateKey(setup, platform::registry::HKEY_CURRENT_USER, kSettingsRoot,
                               std::string(kSettingsBelowRoot) + "\\" + key.strSubKey, hKey);
}

// Writes one key's values: each from the old file when it has a non-empty entry, else its default.
void WriteSettingsKey(common::Setup& setup, const SettingsKey& key, const std::string* strOldFile) {
  HKEY hKey = 0;
  if (!fCreateSettingsKey(setup, key, hKey)) return;
  for (const SettingValue& value : key.values) {
    std::string strData;
    if (strOldFile) strData = ReadOldEntry(setup, *strOldFile, key.strSection, value.strName);
    if (strData.empty()) strData = value.strDefault;
    common::fRegSetStringValue(setup, hKey, value.strName, strData);
  }
  common::fRegCloseKey(setup, hKey);
}

}  // namespace

void SeedAppSettings(common::Setup& setup) {
  for (const SettingsKey& key : kSettingsKeys) WriteSettingsKey(setup, key, nullptr);
}

void MigrateAppSettings(common::Setup& setup, std::string_view strOldDirectory) {
  const std::string strFile = std::string(strOldDirectory) + kOldSettingsFile;
  if (!common::fFileExists(setup, strFile)) {
    SeedAppSettings(setup);
    return;
  }
  for (const SettingsKey& key : kSettingsKeys) WriteSettingsKey(setup, key, &strFile);
}

}  // namespace settings
