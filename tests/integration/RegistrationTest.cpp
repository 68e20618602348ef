#include <gtest/gtest.h>

#include "integration/Registration.h"

namespace integration {
namespace {

TEST(QuoteIfNeeded, QuotesOnlyTextsWithABlankOrAComma) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\QLREMOVE.EXE", "C:\\WINDOWS\\QLREMOVE.EXE"},
      {"C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\""},
      {"C:\\A,B\\x.exe", "\"C:\\A,B\\x.exe\""},
      {"", ""},
      {"C:\\TAB\there", "C:\\TAB\there"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteIfNeeded(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace integration
