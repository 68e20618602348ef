/*
 * Checks the run time's conversions from text and floating values to numbers, its 16-bit addition,
 * and its dates held as day counts. Tables pair an input with the expected answer, and one loop
 * per table feeds the rows through the call and prints the failing input. Failures are raised as
 * RuntimeError, so a small helper turns them into numbers that can be compared like results. The
 * date tests build a serial with DateSerial or DateValue and read it back through Year, Month and
 * Day, so a mismatch may come from either direction. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/base/RuntimeError.h"
#include "platform/runtime/Convert.h"

namespace platform::runtime {
namespace {

// Runs the call, discards its result and gives the number of the RuntimeError it raised, or 0 when
// it returned normally. Any other exception type passes through and fails the test.
int ErrorOf(auto&& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return e.Number();
  }
  return 0;
}

TEST(Val, LeadingNumericValue) {
  struct Case {
    const char* text;
    double expected;
  };
  // Blanks are skipped even between digits, so "1 2 3" is 123, and reading stops at the first
  // character that cannot continue the number. An exponent without digits is dropped: "1e+" gives
  // 1. Hex values take the narrowest signed width that holds them: &HFFFF is 16 bits, hence -1,
  // while &H10000 needs 32 and stays 65536.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"12", 12},
      {"  12", 12},
      {"\t\n12", 12},
      {"1 2 3", 123},
      {" - 4", -4},
      {"+7", 7},
      {"--5", 0},
      {"3.25", 3.25},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1.2.3", 1.2},
      {"12abc", 12},
      {"12,5", 12},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2d2", 200},
      {"1 e 2", 100},
      {"1e", 1},
      {"1e+", 1},
      {"1ex", 1},
      {"$12", 0},
      {"1e-400", 0},
      {"&H10", 16},
      {"&hff", 255},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H80000000", -2147483648.0},
      {"&O17", 15},
      {"&o777", 511},
      {"&H", 0},
      {"&X12", 0},
      {"&HFFz", 255},
  };
  // The comparison is exact: "1E-2" must give the very double that the literal 0.01 gives.
  for (const Case& c : cases) EXPECT_EQ(Val(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Val, TooLargeOverflows) {
  // Only the large side is an error; the table above has 1e-400 quietly becoming 0. &H100000000
  // needs 33 bits, one more than the widest hex value accepted.
  for (const char* text : {"1e400", "&H100000000", "-1D999"})
    EXPECT_EQ(ErrorOf([&] { Val(text); }), errOverflow) << text;
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    int expected;
  };
  // -32768.5 lies between -32769 and -32768; the even neighbour is -32768, which still fits 16
  // bits.
  const Case cases[] = {{2.5, 2},         {3.5, 4},           {-2.5, -2},      {-3.5, -4}, {0.5, 0},
                        {1.5, 2},         {2.4999, 2},        {2.5001, 3},     {-0.4, 0},  {7, 7},
                        {32767.4, 32767}, {-32768.5, -32768}, {32766.5, 32766}};
  for (const Case& c : cases) {
    EXPECT_EQ(CInt(c.value), c.expected) << c.value;
    EXPECT_EQ(CLng(c.value), c.expected) << c.value;
  }
  EXPECT_EQ(CLng(2147483647.4), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would give a
  // wider type.
  EXPECT_EQ(CLng(-2147483648.5), -2147483647 - 1);
  // The leading number, 3.5, is what gets rounded, and the tie goes to 4; below, 1234.5 goes down
  // to 1234.
  EXPECT_EQ(CIntText(" 3.5 files"), 4);
  EXPECT_EQ(CLngText("1234.5"), 1234);
}

TEST(Rounding, OutOfRangeOverflows) {
  // The range applies after rounding: 32767.5 ties to the even 32768 and overflows, though 32767.4
  // passes. NaN compares false with every bound, so a check made only of "too small" and "too
  // large" tests would let it through.
  for (double v : {32767.5, 32768.0, -32768.51, -40000.0, std::nan(""), HUGE_VAL})
    EXPECT_EQ(ErrorOf([&] { CInt(v); }), errOverflow) << v;
  for (double v : {2147483647.5, -2147483649.0, 1e12, std::nan("")})
    EXPECT_EQ(ErrorOf([&] { CLng(v); }), errOverflow) << v;
  EXPECT_EQ(ErrorOf([] { CIntText("99999"); }), errOverflow);
}

TEST(IntegerArithmetic, SixteenBitResultsOutOfRangeOverflowAndLeaveTheCounter) {
  EXPECT_EQ(AddInt(32766, 1), 32767);
  EXPECT_EQ(AddInt(-32767, -1), -32768);
  EXPECT_EQ(ErrorOf([] { AddInt(32767, 1); }), errOverflow);
  EXPECT_EQ(ErrorOf([] { AddInt(-32768, -1); }), errOverflow);
  std::int16_t counter = 32766;
  IncrementInt(counter);
  EXPECT_EQ(counter, 32767);
  EXPECT_EQ(ErrorOf([&] { IncrementInt(counter); }), errOverflow);
  // The failed increment must not have stored a wrapped value such as -32768.
  EXPECT_EQ(counter, 32767);
}

TEST(Dates, SerialNumbersAndParts) {
  // Day 0 is 30 December 1899, so 1 January 1900 is 2 and earlier days are negative.
  EXPECT_EQ(DateSerial(1899, 12, 30).value, 0);
  EXPECT_EQ(DateSerial(1900, 1, 1).value, 2);
  EXPECT_EQ(DateSerial(1997, 12, 31).value, 35795);
  EXPECT_EQ(DateSerial(2000, 3, 1).value, 36586);
  EXPECT_EQ(DateSerial(1899, 12, 29).value, -1);
  const Date d = DateSerial(2024, 2, 29);
  EXPECT_EQ(Year(d), 2024);
  EXPECT_EQ(Month(d), 2);
  EXPECT_EQ(Day(d), 29);
  // Before the base day the fraction adds time but the day is the truncated value.
  EXPECT_EQ(Day(Date{-1.5}), 29);
  // 1.75 truncates to day 1, which is 31 December 1899; the fraction is only the time.
  EXPECT_EQ(Day(Date{1.75}), 31);
}

TEST(Dates, FromPartsRollsOver) {
  struct Case {
    int y, m, d;
    int ey, em, ed;
  };
  // Months and days count on from the first of the year or month: month 25 of 1998 is 24 months
  // after January 1998, so January 2000. Two-digit years split between 29, read as 2029, and 30,
  // read as 1930.
  const Case cases[] = {
      {1997, 13, 1, 1998, 1, 1},    // month 13: January of the next year
      {1998, 0, 15, 1997, 12, 15},  // month 0: December of the year before
      {1998, -1, 1, 1997, 11, 1},
      {1998, 25, 1, 2000, 1, 1},
      {1998, 3, 0, 1998, 2, 28},  // day 0: the last day of
                                  // the month before
      {2000, 3, 0, 2000, 2, 29},
      {1998, 1, -1, 1997, 12, 30},
      {1998, 1, 32, 1998, 2, 1},
      {1997, 2, 29, 1997, 3, 1},
      {1997, 1, 365, 1997, 12, 31},
      {97, 12, 31, 1997, 12, 31},  // two-digit years
      {5, 1, 1, 2005, 1, 1},
      {29, 1, 1, 2029, 1, 1},
      {30, 1, 1, 1930, 1, 1},
  };
  for (const Case& c : cases) {
    const Date date = DateSerial(c.y, c.m, c.d);
    EXPECT_EQ(Year(date), c.ey) << c.y << '/' << c.m << '/' << c.d;
    EXPECT_EQ(Month(date), c.em) << c.y << '/' << c.m << '/' << c.d;
    EXPECT_EQ(Day(date), c.ed) << c.y << '/' << c.m << '/' << c.d;
  }
}

TEST(Dates, OutsideTheYearsTheRunTimeHoldsIsAnError) {
  EXPECT_EQ(ErrorOf([] { DateSerial(10000, 1, 1); }), errInvalidProcedureCall);
  // The limit holds for the date after rolling over: month 13 of 9999 is January 10000, and day 0
  // of January 100 falls in year 99.
  EXPECT_EQ(ErrorOf([] { DateSerial(9999, 13, 1); }), errInvalidProcedureCall);
  EXPECT_EQ(ErrorOf([] { DateSerial(100, 1, 0); }), errInvalidProcedureCall);
  EXPECT_EQ(ErrorOf([] { DateSerial(-5, 1, 1); }), errInvalidProcedureCall);
  EXPECT_EQ(ErrorOf([] { DateSerial(32767, 32767, 32767); }), errInvalidProcedureCall);
  EXPECT_EQ(Year(DateSerial(100, 1, 1)), 100);
  EXPECT_EQ(Day(DateSerial(9999, 12, 31)), 31);
}

TEST(DateTest, AcceptsDatesInTheirUsualForms) {
  struct Case {
    const char* text;
    int y, m, d;
  };
  // Numeric forms are read month first unless a four-digit year leads; with a month name, the
  // order is free and the weekday is optional.
  const Case cases[] = {
      {"12/31/97", 1997, 12, 31},
      {"12/31/1997", 1997, 12, 31},
      {"1/5/98", 1998, 1, 5},
      {" 01/05/98 ", 1998, 1, 5},
      {"2/29/2000", 2000, 2, 29},
      {"12/31/05", 2005, 12, 31},
      {"12-31-97", 1997, 12, 31},
      {"12.31.97", 1997, 12, 31},
      {"13/12/97", 1997, 12, 13},  // no 13th month: day first
      {"1997/12/31", 1997, 12, 31},
      {"1997-1-5", 1997, 1, 5},
      {"Dec 31, 1997", 1997, 12, 31},
      {"december 31 1997", 1997, 12, 31},
      {"31 December 1997", 1997, 12, 31},
      {"31-Dec-97", 1997, 12, 31},
      {"Dec. 31, 97", 1997, 12, 31},
      {"1997 Dec 31", 1997, 12, 31},
      {"Wednesday, December 31, 1997", 1997, 12, 31},
      {"12/31/97 10:30", 1997, 12, 31},
      {"12/31/97 11:59:59 PM", 1997, 12, 31},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsDate(c.text)) << c.text;
    const auto date = DateValue(c.text);
    // An assertion that stops the test, since the lines below dereference the optional.
    ASSERT_TRUE(date.has_value()) << c.text;
    EXPECT_EQ(Year(*date), c.y) << c.text;
    EXPECT_EQ(Month(*date), c.m) << c.text;
    EXPECT_EQ(Day(*date), c.d) << c.text;
  }
}

TEST(DateTest, TimesOfDay) {
  // 18:00 is three quarters of a day, added to day 35795.
  EXPECT_DOUBLE_EQ(DateValue("12/31/97 18:00")->value, 35795.75);
  EXPECT_DOUBLE_EQ(DateValue("12/31/97 6:00 PM")->value, 35795.75);
  EXPECT_DOUBLE_EQ(DateValue("12:00 AM")->value, 0.0);
  // Before day 0 the time moves the value away from zero: day -1 with a quarter day is -1.25, not
  // -0.75.
  EXPECT_DOUBLE_EQ(DateValue("12/29/1899 6:00")->value, -1.25);
  EXPECT_TRUE(IsDate("10:30"));
}

TEST(DateTest, RejectsNonDates) {
  // A date needs all three parts, so "12/31" and "Dec 31" fail, and bare numbers need a separator
  // other than blanks or commas. "13/45/97" fails in either order of day and month, and
  // "2/29/1900" because 1900 was no leap year. A time needs its minutes, so a trailing "10" is
  // refused.
  for (const char* text : {"",
                           "   ",
                           "abc",
                           "12",
                           "1/2",
                           "12/31",
                           "1/2/3/4",
                           "2/30/97",
                           "2/29/1900",
                           "13/45/97",
                           "0/5/97",
                           "5/0/97",
                           "12/31/97/",
                           "/12/31/97",
                           "12/31/97x",
                           "12 31 97",
                           "12,31,97",
                           "12/31/10000",
                           "12/31/97 25:00",
                           "12/31/97 10:60",
                           "12/31/97 13:00 PM",
                           "Dec 31",
                           "Dec Jan 1997",
                           "Foo 31, 1997",
                           "$12/31/97",
                           "10:",
                           "1.5",
                           "12/31/97 10"})
    EXPECT_FALSE(IsDate(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace platform::runtime
