// Reading versions (version resources and "Version=" lines), the up-to-date test the section installer applies,
// and the source-file prompt.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/Messages.h"
#include "install/FileCopy.h"
#include "install/InstallRig.h"
#include "platform/runtime/Convert.h"
#include "platform/toolkit/MessageBox.h"

namespace install {
namespace {

namespace tk = platform::toolkit;
using install_test::InstallRig;

using Four = std::array<std::int16_t, 4>;
// Puts the fields in order of weight, so that a whole version can be compared and printed as one
// array.
Four Components(const common::VersionInfo& v) { return {v.intMajor, v.intMinor, v.intThird, v.intFourth}; }

// Parses the text of a version line into a zeroed structure, so parts the text does not give stay
// zero: "1.5" becomes 1.5.0.0.
common::VersionInfo Line(std::string_view text) {
  common::VersionInfo v{};
  common::ParseVersionString(text, v);
  return v;
}

TEST(GetFileVersion, ReadsTheFixedBlockOfTheVersionResource) {
  InstallRig r;
  r.WritePe("C:\\Media\\A.DLL", {4, 1, 2, 3});
  // Stored as unsigned 16-bit words but read back as signed ones: 40000 - 65536 = -25536 and 65535
  // - 65536 = -1.
  r.WritePe("C:\\Media\\WIDE.DLL", {1, 40000, 0, 65535});
  r.h.WriteFile("C:\\Media\\PLAIN.TXT", "no image at all");
  r.h.WriteFile("C:\\Media\\A.SVR", "[Remote]\r\nversion=1.2.3\r\n");
  struct Case {
    const char* path;
    // Selects where the version comes from: the "Version=" line of a text file when true, the
    // version resource of an image when false.
    bool fRemote;
    bool expected;
    Four components;
  };
  const Case cases[] = {
      {"C:\\Media\\A.DLL", false, true, {4, 1, 2, 3}},
      // Components are signed 16-bit numbers: above 32767 they read as negative.
      {"C:\\Media\\WIDE.DLL", false, true, {1, -25536, 0, -1}},
      {"C:\\Media\\PLAIN.TXT", false, false, {}},
      {"C:\\Media\\MISSING.DLL", false, false, {}},
      // A remote-server support file's version is its line.
      {"C:\\Media\\A.SVR", true, true, {1, 2, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    common::VersionInfo v{};
    EXPECT_EQ(GetFileVersion(r.h.setup, c.path, v, c.fRemote), c.expected);
    // The components are compared only after a successful read. What a failed read leaves in the
    // structure is not fixed by this test.
    if (c.expected) {
      EXPECT_EQ(Components(v), c.components);
    }
  }
}

TEST(ReadVersionLine, TakesTheFirstVersionLineWithItsThirdPartAsTheFourthComponent) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    bool expected;
    Four components;
  };
  const Case cases[] = {
      {"three parts", "[Remote]\r\nVersion=1.2.3\r\n", true, {1, 2, 0, 3}},
      {"any case, first line wins", "VERSION=5.0.7\r\nversion=9.9.9\r\n", true, {5, 0, 0, 7}},
      {"two parts", "x=1\r\nVersion=3.1", true, {3, 1, 0, 0}},
      {"a key that only starts alike does not count",
       "Versions=2.0\r\nVersion =2.0\r\n",
       false,
       {common::kNoVersion, 0, 0, 0}},
      {"no such line", "[Remote]\r\nAddress=host\r\n", false, {common::kNoVersion, 0, 0, 0}},
      {"no file", nullptr, false, {common::kNoVersion, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    if (c.contents != nullptr) r.h.WriteFile("C:\\Media\\SERVER.SVR", c.contents);
    common::VersionInfo v{};
    EXPECT_EQ(ReadVersionLine(r.h.setup, "C:\\Media\\SERVER.SVR", v), c.expected);
    // The major component is checked on failure too, because kNoVersion there is how a caller
    // recognises an unknown version. The zeros behind it in the failing rows are not compared.
    EXPECT_EQ(v.intMajor, c.components[0]);
    if (c.expected) {
      EXPECT_EQ(Components(v), c.components);
    }
    // Nothing is left open, whatever the outcome.
    EXPECT_EQ(r.h.setup.files.FreeFile(), 1);
  }
}

TEST(FIsFileUpToDate, DecidesByVersionsThenByDates) {
  constexpr const char* kDest = "C:\\Melodora32\\MLCORE.DLL";
  constexpr const char* kSrc = "C:\\Media\\MLCORE.DLL";
  // The destination is written while the test runs, so its file date falls between these two. One
  // line date is thus earlier than the file and the other later.
  const platform::runtime::Date kLongAgo = platform::runtime::DateSerial(1995, 6, 1);
  const platform::runtime::Date kFarAhead = platform::runtime::DateSerial(2099, 6, 1);
  enum class Dest { Pe, Plain, Missing, VersionLine };
  struct Case {
    const char* name;
    Dest dest;
    std::array<std::uint16_t, 4> destVersion;  // of the image, or the line "1.2.<fourth>" read as 1.2.0.<fourth>
    const char* lineVersion;                   // nullptr: the line gives none
    std::optional<std::array<std::uint16_t, 4>> sourceImage;  // the media file's version resource
    // Several rows choose a date that would give the opposite answer, to show that versions come
    // first. Equal versions with a date in 2099 are still current, and a newer source dated 1995
    // is still copied.
    platform::runtime::Date lineDate;
    bool expected;
  };
  const Case cases[] = {
      {"equal versions are current", Dest::Pe, {1, 5, 0, 0}, "1.5", std::nullopt, kFarAhead, true},
      {"newer source is copied", Dest::Pe, {1, 5, 0, 0}, "1.6", std::nullopt, kLongAgo, false},
      {"older source is current", Dest::Pe, {1, 5, 0, 0}, "1.4.9.9", std::nullopt, kFarAhead, true},
      {"line 1.2 against a file 1.2.0.1", Dest::Pe, {1, 2, 0, 1}, "1.2", std::nullopt, kFarAhead, true},
      {"media version from the image",
       Dest::Pe,
       {1, 5, 0, 0},
       nullptr,
       std::array<std::uint16_t, 4>{1, 6, 0, 0},
       kLongAgo,
       false},
      // 40000 reads as a negative minor component: the source seems older.
      {"source component above 32767",
       Dest::Pe,
       {1, 2, 0, 0},
       nullptr,
       std::array<std::uint16_t, 4>{1, 40000, 0, 0},
       kLongAgo,
       true},
      {"source version unknown", Dest::Pe, {1, 5, 0, 0}, nullptr, std::nullopt, kLongAgo, false},
      {"destination version unknown", Dest::Plain, {}, "1.0", std::nullopt, kLongAgo, false},
      {"neither known, line date earlier", Dest::Plain, {}, nullptr, std::nullopt, kLongAgo, true},
      {"neither known, line date later", Dest::Plain, {}, nullptr, std::nullopt, kFarAhead, false},
      {"neither known, no destination", Dest::Missing, {}, nullptr, std::nullopt, kLongAgo, false},
      {"remote support file, equal", Dest::VersionLine, {0, 0, 0, 3}, "1.2.0.3", std::nullopt, kFarAhead, true},
      {"remote support file, newer", Dest::VersionLine, {0, 0, 0, 3}, "1.2.0.4", std::nullopt, kLongAgo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    switch (c.dest) {
      case Dest::Pe:
        r.WritePe(kDest, c.destVersion);
        break;
      case Dest::Plain:
        r.h.WriteFile(kDest, "no version here");
        break;
      case Dest::Missing:
        break;
      case Dest::VersionLine:
        r.h.WriteFile(kDest, "[Remote]\r\nVersion=1.2." + std::to_string(c.destVersion[3]) + "\r\n");
        break;
    }
    if (c.sourceImage) {
      r.WritePe(kSrc, *c.sourceImage);
    } else {
      // The source exists in every row, so a missing version means a file without a resource and
      // not a missing file.
      r.h.WriteFile(kSrc, "no version here");
    }
    common::VersionInfo lineVersion{};
    // A zeroed structure would read as version 0.0.0.0. The marker says that the line gives no
    // version, which makes the lookup below turn to the media file.
    lineVersion.intMajor = common::kNoVersion;
    if (c.lineVersion != nullptr) lineVersion = Line(c.lineVersion);

    // The result goes to the check as an optional, which keeps an unknown source version apart
    // from any real one.
    const std::optional<common::VersionInfo> srcVersion = GetSourceVersion(r.h.setup, lineVersion, kSrc);
    EXPECT_EQ(fIsFileUpToDate(r.h.setup, srcVersion, kDest, c.dest == Dest::VersionLine, c.lineDate), c.expected);
  }
}

TEST(CheckSourceFile, AsksUntilTheFileIsThereOrIgnored) {
  constexpr const char* kSrc = "C:\\Media\\MLCORE.DLL";
  // The prompt is the message text, an empty line and the path, so the user can see which file is
  // wanted.
  const std::string strText = common::LoadMessageText(403) + "\n\n" + kSrc;
  // The flags occupy separate bits, so adding them equals combining them. MB_DEFBUTTON2 makes
  // Retry, the second button, the default.
  constexpr int kStyle = tk::MB_ABORTRETRYIGNORE + tk::MB_ICONEXCLAMATION + tk::MB_DEFBUTTON2;
  {
    SCOPED_TRACE("present");
    InstallRig r;
    r.h.WriteFile(kSrc, "x");
    EXPECT_EQ(CheckSourceFile(r.h.setup, kSrc), kSourceFound);
    EXPECT_TRUE(r.h.Boxes().empty());
  }
  {
    SCOPED_TRACE("retried, abort declined, then found");
    InstallRig r;
    // The answers are used in order: Retry to the first prompt, Abort to the second, No to the
    // question whether to abort. The callback takes the fourth box and creates the file before it
    // answers Retry, so the next look finds it.
    r.h.driver.Answer(tk::IDRETRY).Answer(tk::IDABORT).Answer(tk::IDNO).OnBox([&](const tk::MessageBoxRequest&) {
      r.h.WriteFile(kSrc, "the disk is in now");
      return std::optional<int>(tk::IDRETRY);
    });
    EXPECT_EQ(CheckSourceFile(r.h.setup, kSrc), kSourceFound);
    ASSERT_EQ(r.h.Boxes().size(), 4u);
    // Box 2 is the confirmation of the abort, with its own text and style, so it is left out.
    // Declining it must bring the same prompt back, as box 3.
    for (std::size_t i : {0u, 1u, 3u}) {
      EXPECT_EQ(r.h.Boxes()[i].text, strText);
      EXPECT_EQ(r.h.Boxes()[i].style, kStyle);
      EXPECT_EQ(r.h.Boxes()[i].title, install_test::kMessageCaption);
    }
  }
  {
    SCOPED_TRACE("ignored");
    InstallRig r;
    // One answer is enough: ignoring ends the loop although the file is still missing, and the
    // distinct result tells the caller to go on without it.
    r.h.driver.Answer(tk::IDIGNORE);
    EXPECT_EQ(CheckSourceFile(r.h.setup, kSrc), kSourceIgnored);
  }
}

}  // namespace
}  // namespace install
