// The run time's conversions of texts to numbers and dates, and its integer rounding.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::runtime {

// The leading numeric value of a text, as the run time's Val takes it.
// Blanks, tabs and line feeds are dropped wherever they stand, so "1 2 3" is 123 and " - 4" is -4. Then: an
// optional sign, digits, an optional fraction, an optional exponent (E or D, with its own sign). "&H" and "&O"
// (any case) read hexadecimal and octal digits as an unsigned pattern that a 16-bit integer holds when it has
// at most 16 bits (so "&HFFFF" is -1) and a 32-bit integer otherwise ("&HFFFFFFFF" is -1, "&H10000" 65536).
// Reading stops at the first other character; no digits give 0.
// Raises RuntimeError 6 (Overflow) when the number exceeds a double or a hex/octal value exceeds 32 bits.
double Val(std::string_view text);

// Nearest 16/32-bit integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// RuntimeError 6 when the rounded value is out of range (32767.5 -> 32768 overflows) or not a number.
std::int16_t CInt(double value);
std::int32_t CLng(double value);
// 16-bit integer arithmetic: a result outside -32768 to 32767 raises RuntimeError 6 (Overflow) instead of wrapping,
// and the operand is left unchanged. A counter that input can push past its range (a line number, a count of
// entries) counts with IncrementInt.
std::int16_t AddInt(std::int16_t a, std::int16_t b);
void IncrementInt(std::int16_t& counter);
// The same of the leading numeric value of a text.
std::int16_t CIntText(std::string_view text);
std::int32_t CLngText(std::string_view text);

// A date as the run time holds it: days since 30 December 1899, the time of day as the fraction.
// For dates before that day the whole part counts back and the fraction still adds time (as OLE dates do), so the
// day of a date is its value truncated toward zero.
struct Date {
  double value = 0.0;
  friend bool operator==(const Date&, const Date&) = default;
};

// Years the run time can hold.
inline constexpr int kMinYear = 100;
inline constexpr int kMaxYear = 9999;

// The date of year, month and day. Years 0-29 are 2000-2029 and 30-99 are 1930-1999. Months and days out of range
// roll over: month 13 is January of the next year, month 0 December of the year before, day 0 the last day of
// the month before, negative days count further back. RuntimeError 5 when the result falls outside kMinYear to
// kMaxYear.
Date DateSerial(int year, int month, int day);
int Year(Date date);
int Month(Date date);
int Day(Date date);

// The run time's date test: true when the text is a date (optionally with a time of day) or a time of day.
// Accepted, case-insensitively, with blanks around the parts:
//   numeric dates of three numbers joined by "/", "-" or ".": month/day/year; when that is no valid date,
//     day/month/year ("13/12/97" is 13 December 1997); when the first number has three or more digits or is
//     above 31, year/month/day ("1997-12-31");
//   dates with a month name (full or its first three letters, a dot allowed after it) and two numbers, separated
//     by blanks, commas, "-", "/" or ".": "Dec 31, 1997", "31 December 1997", "31-Dec-97", optionally after a
//     weekday name ("Wednesday, December 31, 1997");
//   a time "h:mm" or "h:mm:ss", optionally with AM or PM, alone or after a date.
// Two-digit years are 2000-2029 for 0-29 and 1930-1999 for 30-99. A date must exist: "2/30/97" and "13/45/97"
// are rejected, as are dates with only two parts ("12/31" would need today's year), four or more numbers, and
// any text left over.
bool IsDate(std::string_view text);
// The date (and time) that IsDate accepts, or nothing.
std::optional<Date> DateValue(std::string_view text);

}  // namespace platform::runtime
