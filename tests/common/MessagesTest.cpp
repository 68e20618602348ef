/*
 * Pins the message table both as stored data and as the source of finished sentences. The first
 * tests compare its numbers, and a selection of its texts, character for character. The later ones
 * pass values through LoadMessageText and SubstitutePlaceholders and compare the result. Without
 * values LoadMessageText gives back the stored text, so a failure in the text table points at the
 * data, while one seen only with values points at the replacement. Numbers outside the table are
 * tried through both lookups, the one that returns an empty optional and the one that throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Messages.h"
#include "platform/base/RuntimeError.h"

namespace common {
namespace {

TEST(MessageTable, HoldsExactlyTheNumberedTexts) {
  // Compared as whole vectors, so order and duplicates count as well as presence. A new message
  // needs its number at the matching place here, and a gap such as 464 is part of the expectation.
  const std::vector<int> expected = {
      1,    100,  101,  200,  300,  301,  302,  303,  304,  305,  400,  401,  402,  403,  404,  405,  406,  407,
      411,  412,  413,  414,  415,  416,  417,  418,  419,  420,  421,  422,  423,  424,  425,  426,  427,  428,
      429,  430,  431,  432,  433,  434,  435,  436,  437,  438,  439,  440,  441,  442,  443,  444,  445,  446,
      447,  448,  449,  450,  451,  452,  453,  454,  455,  456,  457,  458,  459,  460,  461,  462,  463,  465,
      466,  467,  468,  469,  470,  471,  472,  500,  501,  502,  503,  504,  505,  506,  507,  508,  509,  510,
      511,  512,  600,  701,  702,  703,  704,  705,  706,  707,  708,  709,  710,  711,  712,  713,  714,  715,
      716,  717,  718,  900,  901,  902,  903,  904,  905,  906,  907,  908,  909,  910,  911,  912,  2000, 2001,
      2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013, 2014, 2100, 2101, 2102, 2103, 2104,
      2105, 2106, 2107, 2200, 2201, 2202, 2203, 2204, 2205, 2206, 2207, 2208,
  };
  std::vector<int> actual;
  for (const auto& e : MessageTable()) actual.push_back(e.number);
  EXPECT_EQ(actual, expected);
}

// Texts whose blanks, quotes and backslashes matter to the callers that join them.
TEST(MessageTable, KeepsBlanksQuotesAndBackslashesExactly) {
  struct Case {
    int number;
    const char* text;
  };
  // The raw placeholder in 505 must come back untouched when no value is given. Leading and
  // trailing blanks, as in 444 and 401, separate the text from whatever a caller joins to it.
  const Case cases[] = {
      {1, "Setup Message"},
      {303, "does not exist.  Do you want the directory to be created?"},
      {401, "Cannot read drive "},
      {419, "Error determining allocation unit for drive "},
      {424, "'Disk "},
      {425, "' into drive "},
      {426, "Section:  "},
      {429,
       "is invalid, incomplete, or write protected.  Please type a full path with drive letter; for example "
       "'C:\\APPS'."},
      {433, "The destination file in in-use.  Please ensure that all other applications are closed."},
      {434, "Out of space on destination drive "},
      {444, "  The file could not be installed."},
      {445, "Please check the connection to drive "},
      {463, "Microsoft Shared\\"},
      {505, "|1 Setup"},
      {509, "Setup error:  Missing 'CommitAction()' or 'AbortAction()'."},
      {600, "Error determining disk space free for drive "},
      {911,
       "In order to run Setup successfully, you will need to first install one of the following network "
       "protocol sequences: "},
      {2010, "There was an unexpected problem trying to create or write to the logfile '|1'.  Error number is |2."},
      {2107, "(Unknown)"},
      {2208,
       "The file '|1' was not copied because it is intended for use under Windows NT only.  It is not needed "
       "under Windows 95."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(LoadMessageText(c.number), c.text);
  }
}

TEST(LoadMessageText, FillsInPlaceholders) {
  struct Case {
    const char* name;
    // Worked out while the array is built, so an exception from one call ends the test before the
    // first comparison.
    std::string actual;
    std::string expected;
  };
  // Values go in one placeholder after the other, which the 906 case with "x|2" and "y" shows:
  // filling |1 gives "x|2 (|2)", then filling |2 gives "xy (y)". In "||11" the inner "|1" is
  // removed, the remaining characters join to a new "|1", and that goes too. A value containing
  // its own placeholder must still end after one replacement.
  const Case cases[] = {
      {"empty value keeps the blank", LoadMessageText(505, ""), " Setup"},
      {"one value", LoadMessageText(505, "Melodora32"), "Melodora32 Setup"},
      {"no substitutions leave the placeholder", LoadMessageText(505), "|1 Setup"},
      {"both values", LoadMessageText(470, "Srv.svr", "Remote1"),
       "Error: 'SETUP.LST' contains no information on how to register the remote component 'Srv.svr'.  This "
       "information should have been found in a 'Remote1' key in SETUP.LST"},
      {"only the first given leaves |2", LoadMessageText(906, "ncacn_ip_tcp"),
       "The protocol sequence ncacn_ip_tcp (|2) is not supported or available on this machine"},
      {"order of the pairs does not matter",
       SubstitutePlaceholders(std::string(*FindMessageText(906)), {"|2", "TCP/IP", "|1", "ncacn_ip_tcp"}),
       "The protocol sequence ncacn_ip_tcp (TCP/IP) is not supported or available on this machine"},
      {"text without placeholder ignores values", LoadMessageText(507, "x", "y"),
       "An unexpected setup error has occurred!"},
      {"value holding its own placeholder ends", LoadMessageText(505, "A|1B"), "A|1B Setup"},
      {"value holding the other placeholder is filled in later", LoadMessageText(906, "x|2", "y"),
       "The protocol sequence xy (y) is not supported or available on this machine"},
      {"repeated placeholder", SubstitutePlaceholders("|1 and |1", {"|1", "v"}), "v and v"},
      {"replacement forming a new placeholder is replaced too", SubstitutePlaceholders("||11", {"|1", ""}), ""},
      {"placeholder without value at the end becomes empty", SubstitutePlaceholders("[|1]", {"|1"}), "[]"},
      {"case of a lettered placeholder is ignored", SubstitutePlaceholders("Name: %n/%N", {"%n", "x"}), "Name: x/x"},
      {"value with newlines and blanks kept", LoadMessageText(2012, " a\nb "), "User Responded with ' a\nb '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(LoadMessageText, UnknownNumberRaisesResourceNotFound) {
  // 464 is a gap inside the table and 2209 lies just past its end. 65536 + 1 would turn into the
  // existing message 1 if the number were cut to 16 bits.
  for (int number : {0, 2, 464, 2209, -1, 65536 + 1}) {
    SCOPED_TRACE(number);
    // This lookup reports an unknown number by an empty result and must not throw.
    EXPECT_FALSE(FindMessageText(number).has_value());
    try {
      LoadMessageText(number, "x");
      ADD_FAILURE() << "no error raised";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.Number(), errResourceNotFound);
      // The description has to name the number asked for, sign included, so that the failing call
      // can be found from the error alone.
      EXPECT_NE(e.Description().find(std::to_string(number)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace common
