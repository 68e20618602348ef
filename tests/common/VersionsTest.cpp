#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>

#include "common/Versions.h"

namespace {

using common::VersionInfo;

struct Components {
  std::int16_t major, minor, third, fourth;
};

VersionInfo Make(Components c) {
  VersionInfo v{};
  v.intMajor = c.major;
  v.intMinor = c.minor;
  v.intThird = c.third;
  v.intFourth = c.fourth;
  return v;
}

TEST(VersionInfoTest, LaysOutTheFileVersionWordsAsTheSystemBlockDoes) {
  // The record is filled by copying the system's block: minor, major, fourth, third from offset 8.
  const std::array<unsigned char, 16> head = {0xBD, 0x04, 0xEF, 0xFE, 0,    0,    1,    0,
                                              0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00};
  VersionInfo v{};
  std::memcpy(&v, head.data(), head.size());
  EXPECT_EQ(v.intMajor, 1);
  EXPECT_EQ(v.intMinor, 2);
  EXPECT_EQ(v.intThird, 3);
  EXPECT_EQ(v.intFourth, 4);
  EXPECT_EQ(v.dwSignature, 0xFEEF04BDu);
}

TEST(ParseVersionStringTest, FillsTheFourComponents) {
  struct Case {
    std::string_view text;
    Components want;
  };
  const Case cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"4", {4, 0, 0, 0}},
      {"4.1", {4, 1, 0, 0}},
      {"5.0.2", {5, 0, 2, 0}},
      {"1.2.3.4.5.6", {1, 2, 3, 4}},  // from a fourth dot on nothing counts
      {"", {0, 0, 0, 0}},
      {"x.y", {0, 0, 0, 0}},        // parts without digits
      {" 3 . 10 ", {3, 10, 0, 0}},  // blanks do not disturb the numbers
      {"2.5a.7", {2, 5, 7, 0}},     // the leading numeric value of each part
      {"1..3", {1, 0, 3, 0}},
      {"32767.1", {32767, 1, 0, 0}},
      {"1.32768.3.4", {0, 0, 0, 0}},  // one part too large: all zero
      {"70000", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VersionInfo v = Make({9, 9, 9, 9});
    v.dwFileFlags = 0x1234;
    common::ParseVersionString(c.text, v);
    EXPECT_EQ(v.intMajor, c.want.major);
    EXPECT_EQ(v.intMinor, c.want.minor);
    EXPECT_EQ(v.intThird, c.want.third);
    EXPECT_EQ(v.intFourth, c.want.fourth);
    EXPECT_EQ(v.dwFileFlags, 0x1234u) << "only the four components are written";
  }
}

TEST(FIsNewerVersionTest, ComparesComponentsInOrderAsSignedNumbers) {
  struct Case {
    Components a, b;
    bool newer;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}, false},  // equal is not newer
      {{2, 0, 0, 0}, {1, 9, 9, 9}, true},   // the first difference decides
      {{1, 9, 9, 9}, {2, 0, 0, 0}, false},
      {{1, 2, 0, 0}, {1, 2, 0, 1}, false},  // 1.2 against 1.2.0.1: the latter is
                                            // newer
      {{1, 2, 0, 1}, {1, 2, 0, 0}, true},
      {{1, 3, 0, 0}, {1, 2, 9, 9}, true},
      {{1, 2, 4, 0}, {1, 2, 3, 9}, true},
      {{1, -1, 0, 0}, {1, 5, 0, 0}, false},  // a component above 32767 reads negative: older
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::fIsNewerVersion(Make(c.a), Make(c.b)), c.newer)
        << c.a.major << "." << c.a.minor << "." << c.a.third << "." << c.a.fourth << " vs " << c.b.major << "."
        << c.b.minor << "." << c.b.third << "." << c.b.fourth;
  }
}

}  // namespace
