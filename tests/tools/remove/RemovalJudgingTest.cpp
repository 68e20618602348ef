// What qlremove may delete: only what the log's facts show the installation made, never through a link out of
// drive C. Logs are written by hand here, as a damaged, forged or older log would read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RemovalFixture.h"
#include "platform/support/ActionFacts.h"
#include "platform/toolkit/MessageBox.h"
#include "support/SetupHarness.h"

namespace {

using namespace removaltest;  // NOLINT: the fixture is these tests' vocabulary

// The Windows path of a host path through drive Z:, which Wine links to "/".
std::string ThroughZ(const fs::path& host) {
  // The host path must be absolute: /tmp/a becomes Z:\tmp\a.
  std::string p = "Z:" + host.string();
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string Stamp(const fs::path& host) {
  // Taken from the file as it is now, so this belongs after the file is made and before the
  // removal runs; the file must exist.
  const auto stamp = platform::support::StampOf(host.string());
  EXPECT_TRUE(stamp);
  return "FACT\tsize\t" + stamp->size + "\nFACT\tmtime\t" + stamp->modified + "\n";
}

TEST(RemovalJudging, DeletesOnlyWhatTheLogShowsTheInstallationMade) {
  enum Kind { File, Dir };
  struct Case {
    const char* name;
    Kind kind;
    // Makes the thing the log names and returns its Windows path.
    std::function<std::string(SetupHarness&)> make;
    // The records after the first line; {P} is the path, {STAMP} the size and time facts of the thing as it is.
    std::string records;
    // removed is about the thing on disk, status about the whole run. They part in the aborted
    // case: the file stays and the status is still kRemoved, as an aborted action leaves nothing
    // to take back.
    bool removed;
    int status;
  };
  const std::string documents = "C:\\users\\tester\\Documents";  // the harness's user
  auto existing = [](const char* path, const char* contents) {
    return [=](SetupHarness& h) {
      h.WriteFile(path, contents);
      return std::string(path);
    };
  };
  auto outside = [](SetupHarness& h) {
    // Lies below the harness's root but not in drive C, so a log can name it through Z: and the
    // removal still has to leave it alone.
    const fs::path host = h.root.Path() / "host" / "notes.txt";
    fs::create_directories(host.parent_path());
    std::ofstream(host) << "the user's notes";
    return ThroughZ(host);
  };
  auto outsideDir = [](SetupHarness& h) {
    const fs::path host = h.root.Path() / "host" / "empty";
    fs::create_directories(host);
    return ThroughZ(host);
  };
  // The user's Documents folder as Wine links it to the host user's own.
  auto linkDocuments = [documents](SetupHarness& h) {
    const fs::path target = h.root.Path() / "home" / "Documents";
    fs::create_directories(target);
    const fs::path link = h.Host(documents);
    // Whatever stands in the link's place has to go first, or making the link would fail.
    fs::remove_all(link);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
  };
  auto document = [=](SetupHarness& h) {
    linkDocuments(h);
    // Written through the host path, while the log names it below C:, so only following the link
    // shows that it lies outside.
    std::ofstream(h.root.Path() / "home" / "Documents" / "letter.txt") << "Dear Sir,";
    return documents + "\\letter.txt";
  };
  auto emptyDocuments = [=](SetupHarness& h) {
    linkDocuments(h);
    return documents;
  };
  auto emptyDir = [](SetupHarness& h) {
    fs::create_directories(h.Host("C:\\users\\Public\\Empty"));
    return std::string("C:\\users\\Public\\Empty");
  };
  // An action left without COMMIT or ABORT reads as an installation that broke off in the middle
  // of it.
  const std::string opened = "OPEN\tPrivateFile\t\"{P}\"\n";
  // The fact existed 0 says that the thing was not there before, and the stamp ties the record to
  // the file as it is now.
  const std::string madeAndFinished = opened + "FACT\texisted\t0\n{STAMP}COMMIT\n";
  const int incomplete = tools::remove::kIncomplete;
  const int removed = tools::remove::kRemoved;
  // Unless the action was aborted, a thing goes when the log says existed 0 and it really lies in
  // drive C; take away either and it is kept. For new.dat both hold, through Z: the place fails,
  // and for win.ini with a stamp alone the missing existed fact is enough to keep it.
  const Case cases[] = {
      {"opened without facts: win.ini", File, existing("C:\\windows\\win.ini", "[windows]\n"), opened, false,
       incomplete},
      {"opened without facts: the 32-bit kernel32.dll", File,
       existing("C:\\windows\\system32\\kernel32.dll", "MZ kernel"), opened, false, incomplete},
      {"committed without facts", File, existing("C:\\windows\\win.ini", "[windows]\n"), opened + "COMMIT\n", false,
       incomplete},
      {"committed with its stamp but not whether it existed", File, existing("C:\\windows\\win.ini", "[windows]\n"),
       opened + "{STAMP}COMMIT\n", false, incomplete},
      {"aborted", File, existing("C:\\windows\\win.ini", "[windows]\n"), opened + "FACT\texisted\t0\nABORT\n", false,
       removed},
      {"opened, made by it, through Z: outside the prefix", File, outside, opened + "FACT\texisted\t0\n", false,
       incomplete},
      {"committed, made by it, through Z: outside the prefix", File, outside, madeAndFinished, false, incomplete},
      {"opened, made by it, in the user's linked Documents", File, document, opened + "FACT\texisted\t0\n", false,
       incomplete},
      {"committed, made by it, in the user's linked Documents", File, document, madeAndFinished, false, incomplete},
      {"opened, made by it, in the installation's directory", File, existing("C:\\Apps\\new.dat", "half"),
       opened + "FACT\texisted\t0\n", true, removed},
      {"committed, made by it, in the installation's directory", File, existing("C:\\Apps\\new.dat", "all of it"),
       madeAndFinished, true, removed},
      {"a directory without facts", Dir, emptyDir, "OPEN\tCreateDir\t\"{P}\"\nCOMMIT\n", false, incomplete},
      {"a directory made by it, through Z: outside the prefix", Dir, outsideDir,
       "OPEN\tCreateDir\t\"{P}\"\nFACT\texisted\t0\nCOMMIT\n", false, incomplete},
      {"a directory made by it, the user's linked Documents", Dir, emptyDocuments,
       "OPEN\tCreateDir\t\"{P}\"\nFACT\texisted\t0\nCOMMIT\n", false, incomplete},
      {"a directory made by it", Dir, emptyDir, "OPEN\tCreateDir\t\"{P}\"\nFACT\texisted\t0\nCOMMIT\n", true, removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so that no file or log of one is seen by the next.
    SetupHarness h;
    h.machine.MapDrive('Z', "/");
    const std::string path = c.make(h);
    const fs::path host = h.machine.HostPath(path);
    std::string records = c.records;
    for (std::size_t at; (at = records.find("{P}")) != std::string::npos;) records.replace(at, 3, path);
    if (const std::size_t at = records.find("{STAMP}"); at != std::string::npos) records.replace(at, 7, Stamp(host));
    h.WriteFile(kLog, "MLLOG\t1\n" + records);

    const Outcome out = Remove(h, Failed());
    EXPECT_EQ(out.status, c.status) << testing::PrintToString(out.lines);
    EXPECT_EQ(!fs::exists(host), c.removed) << testing::PrintToString(out.lines);
    // The aborted row stays out of this check: its file is kept because there is nothing to undo,
    // not as something left over.
    if (!c.removed && c.status == incomplete) {
      EXPECT_TRUE(out.Mentions("kept: " + path)) << path;
    }
    if (c.status == incomplete) {
      EXPECT_FALSE(out.Mentions("everything")) << "a removal that kept something says it took everything back";
    }
    // The log must be gone in every case, also where something was kept, so a second removal has
    // no log to work from.
    EXPECT_FALSE(fs::exists(h.Host(kLog)));
  }
}

}  // namespace
