// The layering of the installer's folders under src/: a folder includes only common/, platform/ and itself, and
// only driver/ includes the other installer folders. No installer folder includes <filesystem>, a POSIX header or
// Qt; the host is platform/'s business.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Every installer folder, those still to come included; a folder that does not exist yet is simply empty.
const std::vector<std::string> kInstallerFolders = {"driver", "common", "install",   "integration",
                                                    "log",    "ui",     "dbconvert", "settings"};

// Matches one whole folder name, exactly. "platform" is not in the list, so IncludeViolations
// allows it separately.
bool IsInstallerFolder(const std::string& name) {
  return std::find(kInstallerFolders.begin(), kInstallerFolders.end(), name) != kInstallerFolders.end();
}

bool IsSourceFile(const fs::path& path) {
  // The comparison is case-sensitive, and files with any other extension are not scanned.
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".inc";
}

// Headers of the host that the installer's folders must leave to platform/.
bool IsHostHeader(const std::string& header) {
  // Entries are compared with the first component of the header's path, so "sys" covers
  // <sys/stat.h> and whatever else lies below sys/.
  static const std::vector<std::string> kPosix = {
      "unistd.h",  "fcntl.h",  "dirent.h", "pthread.h", "spawn.h",   "poll.h",  "dlfcn.h", "pwd.h",       "grp.h",
      "termios.h", "syslog.h", "glob.h",   "fnmatch.h", "libgen.h",  "netdb.h", "sched.h", "semaphore.h", "utime.h",
      "wordexp.h", "ftw.h",    "aio.h",    "mqueue.h",  "strings.h", "regex.h", "iconv.h", "langinfo.h",  "nl_types.h",
      "utmpx.h",   "ulimit.h", "sys",      "netinet",   "arpa",      "linux",   "asm",     "bits"};
  if (header == "filesystem") return true;
  // Without a slash, find returns npos and substr keeps the whole name: "unistd.h" stays as it is,
  // while "sys/stat.h" becomes "sys".
  const std::string first = header.substr(0, header.find('/'));
  if (std::find(kPosix.begin(), kPosix.end(), first) != kPosix.end()) return true;
  // Qt: <QtWidgets/QWidget>, <QString>, <qglobal.h>.
  static const std::regex kQt(R"(^(Qt\w*/.*|Q[A-Z]\w*|q\w+\.h)$)");
  // The whole name has to match, which keeps standard headers out: <queue> starts with a q but has
  // no ".h", so it passes.
  return std::regex_match(header, kQt);
}

// One line per broken rule: "ui/PathForm.cpp:12: ..." (paths relative to src/).
std::vector<std::string> IncludeViolations(const fs::path& srcRoot) {
  // Group 1 is the opening delimiter, group 2 the path. Only blanks may come before the #, so an
  // include behind // is not taken for a directive, while "  #  include" is.
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::vector<std::string> violations;
  for (const std::string& folder : kInstallerFolders) {
    const fs::path dir = srcRoot / folder;
    // Iterating over a directory that does not exist would throw, so folders yet to come are
    // skipped here.
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && IsSourceFile(entry.path())) files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string where = fs::relative(file, srcRoot).generic_string();
      std::ifstream in(file);
      std::string line;
      // The count goes up in the loop header, so lines left early with continue are counted too.
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, kInclude)) continue;
        const std::string header = m[2];
        const std::string at = where + ":" + std::to_string(number) + ": ";
        // Includes in angle brackets are checked against the host headers only; the layer rule
        // below is for quoted ones.
        if (m[1] == "<") {
          if (IsHostHeader(header)) violations.push_back(at + "host header <" + header + "> outside platform/");
          continue;
        }
        // A path relative to the including file counts as what it names under src/.
        std::string target = header;
        // Worked out on the text of the path alone, so the included file need not exist, as it
        // doesn't in the planted trees of the tests.
        const fs::path beside = (file.parent_path() / header).lexically_normal();
        // A bare name or one starting with a dot path is resolved from the including file. From
        // ui/A.cpp, "../install/X.h" becomes "install/X.h" and is refused, while "Beside.h"
        // becomes "ui/Beside.h" and is allowed. Other paths are taken as already relative to src/.
        if (header.find('/') == std::string::npos || header.rfind("..", 0) == 0 || header.rfind("./", 0) == 0) {
          const fs::path relative = beside.lexically_relative(srcRoot);
          // lexically_relative gives an empty path when it can't relate the two; the header is
          // then judged as written.
          target = relative.empty() ? header : relative.generic_string();
        }
        const std::string top = target.substr(0, target.find('/'));
        // The folder is the one directly under src/, however deep the file lies:
        // dbconvert/dao/A.cpp is held to the rule for dbconvert, and driver/main/A.cpp has the
        // driver's wider permission.
        const bool allowed =
            top == "common" || top == "platform" || top == folder || (folder == "driver" && IsInstallerFolder(top));
        if (!allowed) {
          violations.push_back(at + folder + "/ includes \"" + header + "\": only common/, platform/ and " + folder +
                               "/ itself may be included" +
                               (folder == "driver" ? "" : " (the driver includes the rest)"));
        }
      }
    }
  }
  return violations;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += line + "\n";
  return s;
}

TEST(IncludeRule, TheInstallerFoldersKeepTheirLayers) {
  const fs::path srcRoot = fs::path(ML_SOURCE_TREE) / "src";
  // With a wrong root every folder would be skipped as missing, and the test would pass without
  // having read a file.
  ASSERT_TRUE(fs::is_directory(srcRoot / "common")) << srcRoot;
  const std::vector<std::string> violations = IncludeViolations(srcRoot);
  EXPECT_TRUE(violations.empty()) << Joined(violations);
}

TEST(IncludeRule, EachKindOfBadIncludeIsNamedWithFileAndLine) {
  struct Case {
    const char* file;      // below src/
    const char* include;   // the directive planted on line 2
    const char* expected;  // the start of the one violation, or "" for none
  };
  const Case cases[] = {
      {"ui/A.cpp", "#include \"install/Sections.h\"", "ui/A.cpp:2: ui/ includes \"install/Sections.h\""},
      {"log/A.cpp", "#include \"driver/Run.h\"", "log/A.cpp:2: log/ includes \"driver/Run.h\""},
      {"common/A.h", "#include \"ui/Forms.h\"", "common/A.h:2: common/ includes \"ui/Forms.h\""},
      {"settings/A.cpp", "  #  include \"dbconvert/X.h\"", "settings/A.cpp:2: settings/ includes"},
      {"ui/A.cpp", "#include \"../install/X.h\"", "ui/A.cpp:2: ui/ includes \"../install/X.h\""},
      {"dbconvert/dao/A.cpp", "#include \"driver/X.h\"", "dbconvert/dao/A.cpp:2: dbconvert/ includes"},
      {"install/A.cpp", "#include <filesystem>", "install/A.cpp:2: host header <filesystem>"},
      {"driver/A.cpp", "#include <unistd.h>", "driver/A.cpp:2: host header <unistd.h>"},
      {"log/A.cpp", "#include <sys/stat.h>", "log/A.cpp:2: host header <sys/stat.h>"},
      {"ui/A.cpp", "#include <QWidget>", "ui/A.cpp:2: host header <QWidget>"},
      {"ui/A.cpp", "#include <QtWidgets/QLabel>", "ui/A.cpp:2: host header <QtWidgets/QLabel>"},
      // What the rule allows.
      {"driver/main/A.cpp", "#include \"install/Sections.h\"", ""},
      {"ui/A.cpp", "#include \"common/Setup.h\"", ""},
      {"ui/A.cpp", "#include \"platform/toolkit/Form.h\"", ""},
      {"ui/A.cpp", "#include \"ui/Forms.h\"", ""},
      {"ui/A.cpp", "#include \"Beside.h\"", ""},
      {"ui/A.cpp", "#include <string_view>", ""},
      {"ui/A.cpp", "// #include \"install/Sections.h\" is not a directive", ""},
  };
  for (const Case& c : cases) {
    // A new tree per row holds just the one planted file, so a violation can come from nothing
    // else and the count of exactly one is meaningful.
    testsupport::TempDir tree;
    const fs::path file = tree.Path() / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// a module\n" << c.include << "\n";
    const std::vector<std::string> violations = IncludeViolations(tree.Path());
    if (std::string(c.expected).empty()) {
      EXPECT_TRUE(violations.empty()) << c.file << ": " << c.include << "\n" << Joined(violations);
    } else {
      ASSERT_EQ(violations.size(), 1u) << c.file << ": " << c.include << "\n" << Joined(violations);
      // Only the start is compared, so the rows need not repeat the explanation that ends each
      // message.
      EXPECT_EQ(violations[0].rfind(c.expected, 0), 0u) << violations[0];
    }
  }
}

// Both headers would be violations in an installer folder. platform/ is not in kInstallerFolders,
// so the scan never opens the file.
TEST(IncludeRule, FilesOutsideTheInstallerFoldersAreNotItsBusiness) {
  testsupport::TempDir tree;
  fs::create_directories(tree.Path() / "platform/kernel");
  std::ofstream(tree.Path() / "platform/kernel/A.cpp") << "#include <filesystem>\n#include <unistd.h>\n";
  EXPECT_TRUE(IncludeViolations(tree.Path()).empty());
}

}  // namespace
