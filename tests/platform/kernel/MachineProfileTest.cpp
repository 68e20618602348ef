// Profile files read through the machine by their Windows paths.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/kernel/Machine.h"
#include "support/TempDir.h"

namespace platform::kernel {
namespace {

TEST(MachineProfile, ReadsByWindowsPathAndFallsBackToTheDefault) {
  testsupport::TempDir dir;
  MachineOptions options;
  options.createIfMissing = true;
  Machine machine = Machine::Open(dir.Path() / "prefix", options);
  {
    std::ofstream out(machine.HostPath("C:\\windows\\SETUP.LST", Existence::ParentExists), std::ios::binary);
    out << "[Setup]\r\nTitle=Melodora32\r\n";
  }
  char buf[255];
  struct Case {
    const char* file;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\setup.lst", "title", "Melodora32"},  // any case, as the file system matches names
      {"SETUP.LST", "Title", "Melodora32"},               // a bare name is looked for in the Windows directory
      {"C:\\windows\\MISSING.LST", "Title", "dflt"},
      {"Q:\\nowhere\\SETUP.LST", "Title", "dflt"},  // a drive that does not exist
      {"C:\\windows\\SETUP.LST", "AppExe", "dflt"},
  };
  for (const auto& c : cases) {
    DWORD n = machine.GetPrivateProfileStringA("Setup", c.key, "dflt", buf, sizeof buf, c.file);
    EXPECT_EQ(std::string(buf, n), c.expected) << c.file << " " << c.key;
  }
}

}  // namespace
}  // namespace platform::kernel
