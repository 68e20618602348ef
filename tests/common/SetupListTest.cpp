/*
 * Checks how a line of SETUP.LST becomes a FileEntry, from the field and date helpers up to runs
 * of lines across sections. The fixture writes a list into the harness and calls ParseFileEntry
 * with a section and a number. A good line fills the entry and returns true, a missing or empty
 * key returns false and ends the section, and a malformed line shows a report and leaves with exit
 * code 5. Between calls the name of an open split file stays in setupList.strSplitName, so the
 * order of calls matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/CommonTestSupport.h"
#include "common/SetupList.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/runtime/Convert.h"

namespace {

using common::FileEntry;
using platform::runtime::DateSerial;
using platform::text::EqualsNoCase;

// ---- The text rules a file line rests on ----

TEST(GetFileFieldTest, TakesPlainAndQuotedNamesAndReportsBadOnes) {
  // Positions count from 1, and after a good field the position rests on the comma, or one past
  // the end of the line. For "1,,src.dll,dst.dll" read from 4, the name covers 4 to 10 and the
  // position becomes 11.
  struct Case {
    std::string_view line;
    std::int16_t start;
    std::string_view want;  // empty: the error flag is expected
    std::int16_t wantPos;   // position after the field (only checked without error)
  };
  const Case cases[] = {
      {"a.dll,b", 1, "a.dll", 6},
      {"  a.dll  ,b", 1, "a.dll", 10},
      {"1,,src.dll,dst.dll", 4, "src.dll", 11},
      {"a.dll", 1, "a.dll", 6},                         // the field ends with the line
      {"\"my, file.dll\",x", 1, "my, file.dll", 15},    // quotes may hold commas
      {"\"  spaced.dll  \"  ,x", 1, "spaced.dll", 19},  // blanks inside and after the quotes dropped
      {"  \"a.dll\"", 1, "a.dll", 10},                  // a quoted field at the end of the line
      {"long name.dll,x", 1, "long name.dll", 14},      // inner blanks stay
      {"\"unterminated,x", 1, "", 0},
      {"\"a.dll\"x,y", 1, "", 0},  // text after the closing quote
      {"\"a.dll\"  x,y", 1, "", 0},
      {",x", 1, "", 0},  // empty
      {"   ,x", 1, "", 0},
      {"\"\",x", 1, "", 0},
      {"\"   \",x", 1, "", 0},
      {"a.dll", 7, "", 0},  // past the end of the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << " @" << c.start);
    std::int16_t pos = c.start;
    bool fErr = !c.want.empty();  // starts opposite to the expectation so a missed write shows
    const std::string field = common::GetFileField(c.line, pos, fErr);
    if (c.want.empty()) {
      EXPECT_TRUE(fErr);
      EXPECT_EQ(field, "");
    } else {
      EXPECT_FALSE(fErr);
      EXPECT_EQ(field, c.want);
      // The position matters as much as the text, because reading of the next field goes on from
      // it.
      EXPECT_EQ(pos, c.wantPos);
    }
  }
}

TEST(FIsUNCPathTest, TwoLeadingSlashesOfAnyKind) {
  struct Case {
    std::string_view text;
    bool unc;
  };
  // Each of the first two characters must be a slash of either kind or be absent. "\x" fails on
  // its second character and "x//" on its first.
  const Case cases[] = {
      {"\\\\server\\share", true},
      {"//server/share", true},
      {"\\/x", true},
      {"/\\x", true},
      {"\\", true},
      {"/", true},
      {"", true},  // one slash, or nothing, counts as well
      {"C:\\x", false},
      {"\\x", false},
      {"a", false},
      {"a\\\\b", false},
      {"x//", false},
  };
  for (const Case& c : cases) EXPECT_EQ(common::fIsUNCPath(c.text), c.unc) << "'" << c.text << "'";
}

TEST(ParseDateTest, MonthDayYear) {
  struct Case {
    std::string_view text;
    int year, month, day;
  };
  // Parts out of range roll over instead of failing: February 1997 has 28 days, so day 30 lands on
  // March 2.
  const Case cases[] = {
      {"12/31/97", 1997, 12, 31}, {"12/31/1997", 1997, 12, 31},
      {"1/5/98", 1998, 1, 5},     {"5/1/5", 1905, 5, 1},  // a two-digit year is in the 1900s, also below 30
      {"1/1/2001", 2001, 1, 1},   {" 3 / 4 / 99", 1999, 3, 4},
      {"13/1/97", 1998, 1, 1},                              // month 13 rolls over into the next year
      {"2/30/97", 1997, 3, 2},    {"3/0/97", 1997, 2, 28},  // day 0 is the last day of the month before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const platform::runtime::Date date = common::ParseDate(c.text);
    EXPECT_EQ(platform::runtime::Year(date), c.year);
    EXPECT_EQ(platform::runtime::Month(date), c.month);
    EXPECT_EQ(platform::runtime::Day(date), c.day);
  }
  // Compares the whole date values, so a stray time of day would show here though year, month and
  // day agree.
  EXPECT_EQ(common::ParseDate("12/31/97"), common::ParseDate("12/31/1997"));
}

TEST(ParseDateTest, MissingSlashIsTypeMismatch) {
  // Two slashes are required: "12/31" has only one, and the other texts have none, even where they
  // read as dates.
  for (std::string_view text : {"12-31-1997", "1997-12-31", "12/31", "Dec 31 1997", ""}) {
    SCOPED_TRACE(text);
    try {
      common::ParseDate(text);
      ADD_FAILURE() << "no error";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.Number(), platform::errTypeMismatch);
    }
  }
}

// ---- Reading SETUP.LST ----

class SetupListFile : public testing::Test {
 protected:
  // The harness member is complete before this body runs, and the preparation is done before a
  // test body uses the list path or the directories.
  SetupListFile() { commontest::PrepareSetup(h); }

  // Writes SETUP.LST with the lines of one file section (keys File1, File2, ...) and optional extra text.
  void WriteSection(std::string_view section, const std::vector<std::string>& lines, std::string_view extra = {}) {
    // Numbering starts at File1 because the parser is asked for lines from 1. Tests that call this
    // in a loop rely on the new list replacing the previous one.
    std::string text = std::string("[Setup]\r\nTitle=Melodora32\r\n[") + std::string(section) + "]\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i) text += "File" + std::to_string(i + 1) + "=" + lines[i] + "\r\n";
    text += extra;
    h.WriteFile(h.setup.strSetupListPath, text);
  }

  // Parses into the shared entry without clearing it, so fields that a line does not write still
  // hold the values of the call before.
  bool Parse(std::string_view section, std::int16_t n) { return common::ParseFileEntry(h.setup, section, n, entry); }

  testsupport::SetupHarness h;
  FileEntry entry;
};

TEST_F(SetupListFile, ReadProfileValueKeepsLeadingBlanksAndCutsLongValues) {
  const std::string longValue(300, 'x');
  // The quotes are dropped and the blanks before the name survive, but the blanks after it do not.
  // Section and key are found whatever their case.
  h.WriteFile(h.setup.strSetupListPath, "[Setup]\r\nTitle=\"  Melodora32  \"\r\nEmpty=\r\nLong=" + longValue + "\r\n");
  EXPECT_EQ(common::ReadProfileValue(h.setup, h.setup.strSetupListPath, "setup", "TITLE"), "  Melodora32");
  EXPECT_EQ(common::ReadProfileValue(h.setup, h.setup.strSetupListPath, "Setup", "Empty"), "");
  // A missing key, section or file gives the same empty text as an empty key, so callers cannot
  // tell these apart.
  EXPECT_EQ(common::ReadProfileValue(h.setup, h.setup.strSetupListPath, "Setup", "Missing"), "");
  EXPECT_EQ(common::ReadProfileValue(h.setup, h.setup.strSetupListPath, "Nowhere", "Title"), "");
  EXPECT_EQ(common::ReadProfileValue(h.setup, "C:\\windows\\NOFILE.LST", "Setup", "Title"), "");
  // Of the 300 characters only the first 254 come back, without an error.
  EXPECT_EQ(common::ReadProfileValue(h.setup, h.setup.strSetupListPath, "Setup", "Long"), longValue.substr(0, 254));
}

TEST_F(SetupListFile, TheFirstMissingKeyEndsTheSection) {
  // File3 is absent while File4 exists: a caller counting upwards stops at 3 and does not reach
  // File4.
  h.WriteFile(
      h.setup.strSetupListPath,
      "[Files]\r\nFile1=1,,a.dll,a.dll,$(AppPath),,,1/1/98,10\r\nFile2=1,,b.dll,b.dll,$(AppPath),,,1/1/98,10\r\n"
      "File4=1,,d.dll,d.dll,$(AppPath),,,1/1/98,10\r\nFile5=\r\n");
  EXPECT_TRUE(Parse("Files", 1));
  EXPECT_TRUE(Parse("Files", 2));
  EXPECT_EQ(entry.strSrcName, "b.dll");
  EXPECT_FALSE(Parse("Files", 3));
  EXPECT_EQ(entry.strSrcName, "b.dll") << "a missing key leaves the record alone";
  EXPECT_FALSE(Parse("Files", 5)) << "an empty key ends a section as a missing one does";
  EXPECT_FALSE(Parse("AppFiles", 1));
}

TEST_F(SetupListFile, FullLinesFillEveryField) {
  struct Want {
    std::string line;
    std::int16_t disk;
    std::string src, dest, dir, reg;
    bool shared, system;
    int year, month, day;
    std::int32_t size;
    std::int16_t major, minor, third, fourth;
  };
  const std::string app = "C:\\Program Files\\Melodora32\\";
  // Numbers are rounded, with halves going to the even neighbour: disk 2.6 becomes 3, size 12.6
  // becomes 13 and size 12.5 becomes 12, while "abc" gives size 0. A line that stops after the
  // size gets kNoVersion as its major, but a trailing comma adds an empty version field, which
  // reads as 0.0.0.0. The registration field keeps its blanks, unlike the file names.
  const Want cases[] = {
      {"1,,src.dll,dst.dll,$(WinSysPath),$(DLLSELFREGISTER),$(Shared),12/31/97,1234,1.2.3.4", 1, "src.dll", "dst.dll",
       "C:\\windows\\system32\\", "$(DLLSELFREGISTER)", true, false, 1997, 12, 31, 1234, 1, 2, 3, 4},
      {"2,,\"  my, src.dll  \" , \"dst, x.dll\" ,$(AppPath)DATA\\,,,1/5/98,12.6", 2, "my, src.dll", "dst, x.dll",
       app + "DATA\\", "", false, false, 1998, 1, 5, 13, 32767, 0, 0, 0},
      {"1,,k.dll,k.dll,$(WinSysPathSysFile),,,12/31/1997,0,4", 1, "k.dll", "k.dll", "C:\\windows\\system32\\", "",
       false, true, 1997, 12, 31, 0, 4, 0, 0, 0},
      {"1,,s.ocx,s.ocx,$(winsyspath),,$(SHARED),1/1/98,10", 1, "s.ocx", "s.ocx", "C:\\windows\\system32\\", "", true,
       false, 1998, 1, 1, 10, 32767, 0, 0, 0},
      {"2.6,,a.hlp,a.hlp,HELP\\, reg file.reg ,,1/1/98,abc,", 3, "a.hlp", "a.hlp", app + "HELP\\", " reg file.reg ",
       false, false, 1998, 1, 1, 0, 0, 0, 0, 0},  // a version field that is empty: 0.0.0.0
      {"1,,r.exe,r.exe,C:\\TOOLS,$(REMOTE),,2/28/98,12.5,1.2.3.4.5", 1, "r.exe", "r.exe", "C:\\TOOLS\\", "$(REMOTE)",
       false, false, 1998, 2, 28, 12, 1, 2, 3, 4},
  };
  for (const Want& w : cases) {
    SCOPED_TRACE(w.line);
    WriteSection("Files", {w.line});
    // A fresh entry for each line, because the parser leaves unwritten fields alone and an earlier
    // line could otherwise supply the expected value.
    entry = FileEntry{};
    entry.Version.intMinor = 9;  // without a version field only the major component is written
    entry.Version.intThird = 9;
    entry.Version.intFourth = 9;
    ASSERT_TRUE(Parse("Files", 1));
    EXPECT_EQ(entry.intDisk, w.disk);
    EXPECT_FALSE(entry.fSplit);
    EXPECT_EQ(entry.strSrcName, w.src);
    EXPECT_EQ(entry.strDestName, w.dest);
    // Only the spelling of the path is compared, not its case.
    EXPECT_TRUE(EqualsNoCase(entry.strDestDir, w.dir)) << entry.strDestDir;
    EXPECT_EQ(entry.strRegister, w.reg);
    EXPECT_EQ(entry.fShared, w.shared);
    EXPECT_EQ(entry.fSystem, w.system);
    EXPECT_EQ(entry.varDate, DateSerial(w.year, w.month, w.day));
    EXPECT_EQ(entry.lngSize, w.size);
    EXPECT_EQ(entry.Version.intMajor, w.major);
    // The other three components carry no meaning when the major is kNoVersion, so code reading a
    // version must look at the major first.
    if (w.major != common::kNoVersion) {
      EXPECT_EQ(entry.Version.intMinor, w.minor);
      EXPECT_EQ(entry.Version.intThird, w.third);
      EXPECT_EQ(entry.Version.intFourth, w.fourth);
    } else {
      EXPECT_EQ(entry.Version.intMinor, 9);
      EXPECT_EQ(entry.Version.intFourth, 9);
    }
    // A line without the split mark leaves no split file open.
    EXPECT_EQ(h.setup.setupList.strSplitName, "");
  }
}

TEST_F(SetupListFile, InvalidLinesEndTheInstallationWithTheReport) {
  // An empty field and an absent one are different things. The registration and shared fields may
  // be empty, but their commas must be there: after the directory, ",,," supplies both as empty
  // and the line then fails for want of a date.
  const std::vector<std::string> lines = {
      "1",                                                        // nothing but a disk
      "1,x",                                                      // no field after the split
      "1,,src.dll",                                               // ends after the source name
      "1,,src.dll,",                                              // empty destination
      "1,,src.dll,dst.dll,$(AppPath)",                            // no comma after the directory
      "1,,src.dll,dst.dll,$(AppPath),",                           // registration without its comma
      "1,,src.dll,dst.dll,$(AppPath),,",                          // no shared field
      "1,,src.dll,dst.dll,$(AppPath),,,",                         // no date field
      "1,,src.dll,dst.dll,$(AppPath),,,1/1/98",                   // no comma after the date
      "0,,a.dll,a.dll,$(AppPath),,,1/1/98,1",                     // disk 0
      "-1,,a.dll,a.dll,$(AppPath),,,1/1/98,1",                    // negative disk
      "x,,a.dll,a.dll,$(AppPath),,,1/1/98,1",                     // non-numeric disk
      "1,,\"a, b.dll,c.dll,$(AppPath),,,1/1/98,1",                // unterminated quote
      "1,,\"a.dll\" x,c.dll,$(AppPath),,,1/1/98,1",               // text after the closing quote
      "1,,\\\\srv\\a.dll,c.dll,$(AppPath),,,1/1/98,1",            // network source
      "1,,a.dll,//c.dll,$(AppPath),,,1/1/98,1",                   // network destination
      "1,,a.dll,a.dll,$(AppPath),,yes,1/1/98,1",                  // shared field neither empty nor $(Shared)
      "1,,a.dll,a.dll,$(AppPath),, $(Shared),1/1/98,1",           // the shared field is not trimmed
      "1,,a.dll,a.dll,$(WinSysPathSysFile),,$(shared),1/1/98,1",  // a system file is never shared
      "1,,a.dll,a.dll,$(AppPath),,,not a date,1",
      "1,,a.dll,a.dll,$(AppPath),,,1/1/98,-5",           // negative size
      "1,,a.dll,a.dll,\\\\server\\share\\,,,1/1/98,1",   // a network destination directory
      "1,,a.dll,a.dll,C:NODIR,,,1/1/98,1",               // no full path
      "1,,a.dll,a.dll,?:\\x\\,,,1/1/98,1",               // a path that cannot be parsed
      "1,,a.dll,a.dll,C:\\windows\\win.ini,,,1/1/98,1",  // a file, not a directory
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // A new harness for each line keeps the boxes and state of one aborted parse out of the next
    // case.
    testsupport::SetupHarness fresh;
    commontest::PrepareSetup(fresh);
    fresh.WriteFile(fresh.setup.strSetupListPath, "[Files]\r\nFile1=" + line + "\r\n");
    // Needed by the last line of the table, whose destination directory must name an existing
    // file.
    fresh.WriteFile("C:\\windows\\win.ini", "[windows]\r\n");
    // Set up before the parse, since the boxes open while it runs.
    commontest::AnswerBoxesPlainly(fresh);
    FileEntry e;
    // The parser does not return for a malformed line. The exit is caught here and handed back as
    // a code.
    const auto code = commontest::ExitCodeOf([&] { common::ParseFileEntry(fresh.setup, "Files", 1, e); });
    ASSERT_EQ(code, 5);
    const auto& boxes = fresh.Boxes();
    // Looked up by its text and not by its index, so the check does not depend on other boxes
    // shown in the same run.
    const auto report = std::find_if(boxes.begin(), boxes.end(), [](const auto& box) {
      return box.text.find("Invalid line in setup information file!") != std::string::npos;
    });
    ASSERT_NE(report, boxes.end());
    // The report quotes the line exactly as it stands in the list, after the path of the list and
    // the section name.
    EXPECT_EQ(report->text, fresh.setup.strSetupListPath +
                                "\n\nInvalid line in setup information file!\n\n"
                                "Section:  Files\n" +
                                line);
    EXPECT_EQ(report->style, 16);
    EXPECT_EQ(report->title, "Melodora32 Setup");
  }
}

TEST_F(SetupListFile, ALineForTheApplicationDirectoryBeforeOneIsChosenIsInvalid) {
  h.setup.strDestinationDir.clear();  // "$(AppPath)" is "?\" now, which is no directory
  // The line itself is well formed. The same kind of directory, $(AppPath)DATA\, is accepted once
  // a destination directory is set.
  WriteSection("Files", {"1,,a.dll,a.dll,$(AppPath)DATA\\,,,1/1/98,10"});
  commontest::AnswerBoxesPlainly(h);
  EXPECT_EQ(commontest::ExitCodeOf([&] { Parse("Files", 1); }), 5);
  ASSERT_FALSE(h.Boxes().empty());
  EXPECT_NE(h.Boxes().front().text.find("Invalid line in setup information file!"), std::string::npos);
}

TEST_F(SetupListFile, ADateWithoutSlashesIsTheCallersError) {
  for (std::string_view date : {"1997-12-31", "12-31-1997", "31.12.1997"}) {
    SCOPED_TRACE(date);
    // Without this the test could miss its target: a text that IsDate refuses takes the
    // invalid-line route, as "not a date" does, and ends in a report instead of an exception.
    ASSERT_TRUE(platform::runtime::IsDate(date)) << "the run time must take it for a date";
    WriteSection("Files", {"1,,a.dll,a.dll,$(AppPath),,," + std::string(date) + ",10"});
    try {
      Parse("Files", 1);
      ADD_FAILURE() << "no error";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.Number(), platform::errTypeMismatch);
    }
    // The type mismatch goes straight to the caller, with no report shown first.
    EXPECT_TRUE(h.Boxes().empty());
  }
}

// Sequences of lines through the split-file bookkeeping: every line up to `invalidAt` (1-based; 0 = none) parses.
TEST(SplitFileTest, PiecesOpenAndCloseASplitFile) {
  struct Case {
    std::string name;
    std::string initialSplit;  // left open by an earlier walk
    std::vector<std::string> lines;
    int invalidAt;
    std::vector<std::string> splitAfter;  // strSplitName after each valid line
  };
  // The fields that follow the destination name: directory, registration, an empty shared field,
  // date and size. First pieces and ordinary lines need them, while a continuation ends after its
  // name.
  const std::string full = ",$(AppPath),$(EXESELFREGISTER),,1/1/98,300";
  // The open name, not the split mark, decides whether a line is a continuation. In the
  // three-piece case the first line opens "big.dat", the second matches it regardless of case and
  // leaves the stored spelling alone, and the third has no mark and so closes it. While a name is
  // open, a line for a different file is invalid, whether it carries the mark or not.
  const Case cases[] = {
      {"three pieces",
       "",
       {"1,x,a.1,big.dat" + full, "2,x,a.2,BIG.DAT", "3,,a.3,big.dat"},
       0,
       {"big.dat", "big.dat", ""}},
      {"two pieces, then an ordinary line",
       "",
       {"1,x,a.1,big.dat" + full, "2,,a.2,big.dat", "2,,c.dll,c.dll" + full},
       0,
       {"big.dat", "", ""}},
      {"continuation without a split file", "", {"1,,a.1,big.dat"}, 1, {}},
      {"continuation with the split mark but none open", "", {"1,x,a.1,big.dat"}, 1, {}},
      {"a new split file before the last one ended",
       "",
       {"1,x,a.1,big.dat" + full, "1,x,b.1,other.dat" + full},
       2,
       {"big.dat"}},
      {"an ordinary line while a split file is open",
       "",
       {"1,x,a.1,big.dat" + full, "1,,c.dll,c.dll" + full},
       2,
       {"big.dat"}},
      {"a last piece of another file", "", {"1,x,a.1,big.dat" + full, "2,,a.2,other.dat"}, 2, {"big.dat"}},
      {"left open by an earlier walk", "big.dat", {"1,,c.dll,c.dll" + full}, 1, {}},
      {"continued from an earlier walk", "big.dat", {"2,,a.2,big.dat", "1,,c.dll,c.dll" + full}, 0, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SetupHarness h;
    commontest::PrepareSetup(h);
    std::string text = "[Files]\r\n";
    for (std::size_t i = 0; i < c.lines.size(); ++i) text += "File" + std::to_string(i + 1) + "=" + c.lines[i] + "\r\n";
    h.WriteFile(h.setup.strSetupListPath, text);
    // Put in place after the preparation and before the first line, as if a previous walk had
    // ended with pieces outstanding.
    h.setup.setupList.strSplitName = c.initialSplit;
    commontest::AnswerBoxesPlainly(h);

    // One entry serves the whole sequence, as continuation lines do not fill every field
    // themselves.
    FileEntry e;
    // Counted outside the lambda so that the number of parsed lines survives the exit that cuts
    // the loop short.
    int reached = 0;
    const auto code = commontest::ExitCodeOf([&] {
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        ASSERT_TRUE(common::ParseFileEntry(h.setup, "Files", static_cast<std::int16_t>(i + 1), e));
        ++reached;
        // Guards the index below: if a line expected to be invalid parses after all, no split name
        // is listed for it and the loop stops here.
        ASSERT_LT(i, c.splitAfter.size());
        EXPECT_EQ(h.setup.setupList.strSplitName, c.splitAfter[i]) << "after line " << i + 1;
      }
    });
    if (c.invalidAt == 0) {
      EXPECT_EQ(code, std::nullopt);
      // A failed assertion inside the lambda only leaves the lambda, which also gives no exit
      // code. The count tells that from a complete run.
      EXPECT_EQ(reached, static_cast<int>(c.lines.size()));
    } else {
      EXPECT_EQ(code, 5);
      // With the second line invalid, exactly one line must have been parsed before the exit.
      EXPECT_EQ(reached, c.invalidAt - 1);
    }
  }
}

TEST_F(SetupListFile, AContinuationLineKeepsTheFieldsOfTheLineBefore) {
  // The second line has only four fields. Disk, split mark and source name come from it, and the
  // rest is what the first line left in the entry, so both calls must be given the same entry.
  WriteSection("Files", {"1,x,a.1,big.dat,$(AppPath),$(DLLSELFREGISTER),,1/5/98,300,2.1", "2,,a.2,big.dat"});
  ASSERT_TRUE(Parse("Files", 1));
  ASSERT_TRUE(Parse("Files", 2));
  EXPECT_EQ(entry.intDisk, 2);
  EXPECT_FALSE(entry.fSplit);
  EXPECT_EQ(entry.strSrcName, "a.2");
  // The exception among the later fields: the directory is emptied, not kept. A caller that needs
  // it for further pieces has to save it from the first one.
  EXPECT_EQ(entry.strDestDir, "");
  EXPECT_EQ(entry.strRegister, "$(DLLSELFREGISTER)");
  EXPECT_EQ(entry.varDate, DateSerial(1998, 1, 5));
  EXPECT_EQ(entry.lngSize, 300);
  EXPECT_EQ(entry.Version.intMajor, 2);
  EXPECT_EQ(entry.Version.intMinor, 1);
}

TEST_F(SetupListFile, ASplitFileLeftOpenSpoilsTheNextSection) {
  h.WriteFile(h.setup.strSetupListPath,
              "[Files]\r\nFile1=1,x,a.1,big.dat,$(AppPath),,,1/1/98,300\r\nFile2=2,x,a.2,big.dat\r\n"
              "[AppFiles]\r\nFile1=1,,app.exe,app.exe,$(AppPath),,,1/1/98,10\r\n");
  commontest::AnswerBoxesPlainly(h);
  ASSERT_TRUE(Parse("Files", 1));
  ASSERT_TRUE(Parse("Files", 2));
  ASSERT_FALSE(Parse("Files", 3));
  // Running out of keys does not close the split file. The name outlives the section.
  EXPECT_EQ(h.setup.setupList.strSplitName, "big.dat");
  // This line is valid on its own and fails only because app.exe is not the open big.dat.
  EXPECT_EQ(commontest::ExitCodeOf([&] { Parse("AppFiles", 1); }), 5);
  ASSERT_FALSE(h.Boxes().empty());
  // The report names the section being read when the mismatch is noticed, although the unfinished
  // pieces stand in [Files]. When tracing such a report, look at the sections read before as well.
  EXPECT_NE(h.Boxes().front().text.find("Section:  AppFiles\n1,,app.exe,app.exe,$(AppPath),,,1/1/98,10"),
            std::string::npos);
}

}  // namespace
