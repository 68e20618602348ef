/*
 * Converts text and numbers to the run time's integers and dates. Val reads the leading number of
 * a text, and CIntText and CLngText pass its result to CInt and CLng, which round half to even
 * before they check the range. A Date is a double that counts days from 30 December 1899 with the
 * time of day in its fraction; the civil-date helpers count from 1970, and kEpoch shifts between
 * the two. DateValue cuts a text into tokens, reads a date and then a time from them, and answers
 * nullopt for a text that does not fit, while numbers and date parts out of range throw
 * RuntimeError.
 */
#include "platform/runtime/Convert.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/RuntimeError.h"

namespace platform::runtime {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "&H"/"&O" digits as the unsigned pattern of a 16-bit integer when they fit in 16 bits, else of a 32-bit one.
double RadixValue(const std::string& s, std::size_t i, int radix) {
  // The sum is 64 bits wide and checked after each digit, so one more step cannot wrap before the
  // check sees it.
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigit(s[i]);
    // Reading stops at the first character that is no digit of this radix, so "&O18" gives 1 and
    // "&H" alone gives 0.
    if (d < 0 || d >= radix) break;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFu) throw RuntimeError(errOverflow);
  }
  // The width follows the value and not the number of digits: "&HFFFF" and "&H0000FFFF" both give
  // -1, while "&H10000" gives 65536 and "&HFFFFFFFF" gives -1 again.
  if (v <= 0xFFFFu) return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

double Val(std::string_view text) {
  // The run time drops these characters before it reads, wherever they stand.
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n') s += c;

  // Radix forms carry no sign: "-&H10" does not start with '&', finds no digit further down and
  // gives 0.
  if (s.size() >= 2 && s[0] == '&') {
    if (s[1] == 'H' || s[1] == 'h') return RadixValue(s, 2, 16);
    if (s[1] == 'O' || s[1] == 'o') return RadixValue(s, 2, 8);
    return 0.0;
  }

  std::size_t i = 0;
  bool negative = false;
  // The sign is kept apart from the digits and applied at the end, so from_chars sees an unsigned
  // number.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string number;  // what from_chars reads: digits, '.', 'e', exponent
  // These counts place the first significant digit, which is needed only when from_chars reports a
  // result out of range.
  std::size_t intDigits = 0, leadingZeros = 0, fracZerosBeforeFirst = 0;
  bool seenNonZero = false, anyDigit = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    anyDigit = true;
    if (s[i] != '0') seenNonZero = true;
    if (seenNonZero)
      ++intDigits;
    else
      ++leadingZeros;
    number += s[i];
  }
  if (i < s.size() && s[i] == '.') {
    number += '.';
    for (++i; i < s.size() && IsDigit(s[i]); ++i) {
      anyDigit = true;
      if (!seenNonZero && s[i] == '0') ++fracZerosBeforeFirst;
      if (s[i] != '0') seenNonZero = true;
      number += s[i];
    }
  }
  // Without a digit before or after the point, as in "-", "." or "abc", the text counts as zero
  // and not as an error.
  if (!anyDigit) return 0.0;
  long long exponent = 0;
  // 'D' marks an exponent as 'E' does, but from_chars knows only 'e', so the marker is rewritten
  // in the copy.
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    std::size_t j = i + 1;
    bool expNegative = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) expNegative = s[j++] == '-';
    // A marker without digits after it is ignored together with its sign, so "1E+" gives 1.
    if (j < s.size() && IsDigit(s[j])) {
      number += 'e';
      if (expNegative) number += '-';
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        number += s[j];
        // Stops growing at six significant digits, which avoids overflow; a number that long is
        // still far outside the range of a double unless the mantissa is equally long.
        if (exponent < 100000) exponent = exponent * 10 + (s[j] - '0');
      }
      if (expNegative) exponent = -exponent;
    }
  }
  // A zero mantissa is settled here whatever its exponent, so the magnitude computed below always
  // starts from a non-zero digit.
  if (!seenNonZero) return negative ? -0.0 : 0.0;

  double value = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  // from_chars reports too large and too small with the same code, so the power of ten of the
  // first significant digit decides: "1e400" gives 0 + 400 and overflows, "0.001e-400" gives -2 -
  // 1 - 400 = -403 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large raises Overflow; too small is zero, as the run time gives.
    long long magnitude = intDigits > 0 ? static_cast<long long>(intDigits) - 1 + exponent
                                        : -static_cast<long long>(fracZerosBeforeFirst) - 1 + exponent;
    if (magnitude >= 0) throw RuntimeError(errOverflow);
    value = 0.0;
  } else if (ec != std::errc()) {
    return 0.0;
  }
  return negative ? -value : value;
}

namespace {

// Halves go to the even neighbour: 2.5 stays at 2, 3.5 becomes 4, and -2.5 has floor -3, which is
// odd, so it becomes -2. Infinity and NaN raise Overflow here, which keeps them from the integer
// casts of the callers.
double RoundHalfEven(double value) {
  if (!std::isfinite(value)) throw RuntimeError(errOverflow);
  double r = std::floor(value);
  double diff = value - r;  // exact: both are multiples of the value's unit in the last place
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

}  // namespace

std::int16_t CInt(double value) {
  // The range is checked on the rounded value: 32767.4 fits as 32767, 32767.5 rounds to 32768 and
  // overflows, and -32768.5 rounds to -32768 and fits.
  double r = RoundHalfEven(value);
  if (r < -32768.0 || r > 32767.0) throw RuntimeError(errOverflow);
  return static_cast<std::int16_t>(r);
}

std::int16_t AddInt(std::int16_t a, std::int16_t b) {
  // The sum is formed in int, where two 16-bit values cannot overflow, and narrowed only after the
  // check.
  const int sum = static_cast<int>(a) + static_cast<int>(b);
  if (sum < -32768 || sum > 32767) throw RuntimeError(errOverflow);
  return static_cast<std::int16_t>(sum);
}

// At 32767 AddInt throws before the assignment, so the counter keeps its value.
void IncrementInt(std::int16_t& counter) { counter = AddInt(counter, 1); }

std::int32_t CLng(double value) {
  double r = RoundHalfEven(value);
  if (r < -2147483648.0 || r > 2147483647.0) throw RuntimeError(errOverflow);
  return static_cast<std::int32_t>(r);
}

// "1 2.5abc" loses its space, reads as 12.5 and rounds to 12; "&HFFFF" gives -1.
std::int16_t CIntText(std::string_view text) { return CInt(Val(text)); }
std::int32_t CLngText(std::string_view text) { return CLng(Val(text)); }

// ---- Dates ----

namespace {

// Rounds toward minus infinity where '/' rounds toward zero: -1 by 12 gives -1, not 0. Months and
// years before the base depend on this; b must not be zero.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days since 1 January 1970 of a proleptic Gregorian date (month 1-12).
long long DaysFromCivil(long long y, int m, int d) {
  // The year is taken to start in March, so the leap day comes last and the month formula needs no
  // leap case. January and February therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const long long era = FloorDiv(y, 400);
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  long long year;
  int month;
  int day;
};

// The inverse of DaysFromCivil: finds the 400-year era of 146097 days, then the year in it, then
// the month counted from March (mp 0 is March, 10 is January), and moves January and February back
// to the next calendar year.
Civil CivilFromDays(long long z) {
  z += 719468;
  const long long era = FloorDiv(z, 146097);
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Works out to -25569; adding it turns a Date's day count into days since 1970, and subtracting it
// goes the other way.
const long long kEpoch = DaysFromCivil(1899, 12, 30);

// Two-digit years fall in 1930 to 2029: 29 becomes 2029 and 30 becomes 1930. Other years, negative
// ones included, pass unchanged.
long long WindowYear(long long year) {
  if (year >= 0 && year <= 29) return year + 2000;
  if (year >= 30 && year <= 99) return year + 1900;
  return year;
}

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked; ValidDate tests the month first
// for this reason.
int DaysInMonth(long long y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

long long WholeDays(Date date) {
  if (!std::isfinite(date.value) || std::fabs(date.value) > 1e9) throw RuntimeError(errOverflow);
  return static_cast<long long>(std::trunc(date.value));
}

}  // namespace

Date DateSerial(int year, int month, int day) {
  // The two-digit rule applies to the year as given, before months carry into it: year 99 with
  // month 13 becomes 1999 and then January 2000.
  long long y = WindowYear(year);
  const long long m0 = static_cast<long long>(month) - 1;
  y += FloorDiv(m0, 12);
  // Months outside 1 to 12 roll over into other years: month 0 of 2024 is December 2023, and month
  // 14 is February 2025.
  const int m = static_cast<int>(m0 - FloorDiv(m0, 12) * 12) + 1;
  // One year of slack on each side, because the day count may still carry the date back into
  // range; the year of the result is checked again below.
  if (y < kMinYear - 1 || y > kMaxYear + 1) throw RuntimeError(errInvalidProcedureCall);
  // The day is added as an offset from the first of the month, so day 0 is the last day of the
  // month before and any int is accepted.
  const long long days = DaysFromCivil(y, m, 1) + (static_cast<long long>(day) - 1) - kEpoch;
  const long long resultYear = CivilFromDays(days + kEpoch).year;
  if (resultYear < kMinYear || resultYear > kMaxYear) throw RuntimeError(errInvalidProcedureCall);
  return Date{static_cast<double>(days)};
}

int Year(Date date) { return static_cast<int>(CivilFromDays(WholeDays(date) + kEpoch).year); }
int Month(Date date) { return CivilFromDays(WholeDays(date) + kEpoch).month; }
int Day(Date date) { return CivilFromDays(WholeDays(date) + kEpoch).day; }

// ---- The date test ----

namespace {

enum class Tok { Num, Word, Sep, Colon, Space };

// The text is a view into the string given to Tokenize, which must outlive the tokens; number is
// set only for Num.
struct Token {
  Tok kind;
  std::string_view text;
  long long number = 0;
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits the text into runs of digits, letters and blanks and single marks. Any other character
// makes the whole text fail, and out may then hold the tokens found so far.
bool Tokenize(std::string_view s, std::vector<Token>& out) {
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    std::size_t j = i + 1;
    if (IsDigit(c)) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      // Nine digits at most, so the value fits the int that DateSerial takes.
      if (j - i > 9) return false;
      long long n = 0;
      for (std::size_t k = i; k < j; ++k) n = n * 10 + (s[k] - '0');
      out.push_back({Tok::Num, s.substr(i, j - i), n});
    } else if (IsLetter(c)) {
      while (j < s.size() && IsLetter(s[j])) ++j;
      out.push_back({Tok::Word, s.substr(i, j - i)});
    } else if (c == ' ' || c == '\t') {
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      out.push_back({Tok::Space, s.substr(i, j - i)});
    } else if (c == '/' || c == '-' || c == '.' || c == ',') {
      out.push_back({Tok::Sep, s.substr(i, 1)});
    } else if (c == ':') {
      out.push_back({Tok::Colon, s.substr(i, 1)});
    } else {
      return false;
    }
    i = j;
  }
  return true;
}

bool WordIs(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char a = word[k], b = name[k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The index (0-based) of a full or three-letter name in the list, or -1.
template <std::size_t N>
int NameIndex(std::string_view word, const std::array<std::string_view, N>& names) {
  // "sep" and "september" match but "sept" does not.
  for (std::size_t k = 0; k < N; ++k)
    if (WordIs(word, names[k]) || WordIs(word, names[k].substr(0, 3))) return static_cast<int>(k);
  return -1;
}

constexpr std::array<std::string_view, 12> kMonths{"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays{"sunday",   "monday", "tuesday", "wednesday",
                                                    "thursday", "friday", "saturday"};

struct Element {
  bool isMonth;
  long long value;     // the number, or the month 1-12
  std::size_t digits;  // of a number
};

bool ValidDate(long long y, long long m, long long d) {
  // Windows the year only for this test; the caller's year stays as written, and DateSerial
  // applies the same rule again.
  if (y < 100) y = WindowYear(y);
  return y >= kMinYear && y <= kMaxYear && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, static_cast<int>(m));
}

// Three digits or a value above 31 cannot be a day, so the number is read as a year.
bool YearLike(const Element& e) { return e.digits >= 3 || e.value > 31; }

}  // namespace

std::optional<Date> DateValue(std::string_view text) {
  std::vector<Token> t;
  if (!Tokenize(text, t)) return std::nullopt;
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < t.size() && t[i].kind == Tok::Space) ++i;
  };
  skipSpace();
  // A leading weekday is skipped and not compared with the date that follows.
  if (i < t.size() && t[i].kind == Tok::Word && NameIndex(t[i].text, kWeekdays) >= 0) {
    ++i;
    while (i < t.size() && (t[i].kind == Tok::Space || (t[i].kind == Tok::Sep && t[i].text == ","))) ++i;
  }

  // The date: elements and the separators between them.
  std::vector<Element> elements;
  std::vector<bool> gapHasMark;  // a "/", "-" or "." between an element and the next
  bool dangling = false;         // separators after the last element
  while (i < t.size()) {
    if (t[i].kind == Tok::Num && i + 1 < t.size() && t[i + 1].kind == Tok::Colon) break;  // a time begins
    if (t[i].kind == Tok::Num) {
      elements.push_back({false, t[i].number, t[i].text.size()});
    } else if (t[i].kind == Tok::Word && NameIndex(t[i].text, kMonths) >= 0) {
      elements.push_back({true, NameIndex(t[i].text, kMonths) + 1, 0});
    } else {
      break;
    }
    ++i;
    bool mark = false, any = false;
    while (i < t.size() && (t[i].kind == Tok::Space || t[i].kind == Tok::Sep)) {
      if (t[i].kind == Tok::Sep && t[i].text != ",") mark = true;
      // Set while a separator has no element after it, so "1/2/2024," is refused.
      if (t[i].kind == Tok::Sep) dangling = true;
      any = true;
      ++i;
    }
    gapHasMark.push_back(mark);
    // An element with nothing between it and the next token ends the date, so "5March 2024" leaves
    // one element and is refused.
    if (!any) {
      dangling = false;
      break;
    }
    if (i < t.size() && (t[i].kind == Tok::Num || t[i].kind == Tok::Word)) dangling = false;
  }

  double days = 0.0;
  bool haveDate = false;
  if (!elements.empty()) {
    if (elements.size() != 3 || dangling) return std::nullopt;
    long long y = 0, m = 0, d = 0;
    int months = 0;
    for (const Element& e : elements) months += e.isMonth ? 1 : 0;
    if (months == 0) {
      // All-number dates need a real mark in both gaps: "1/2/2024" passes, "1 2 2024" and
      // "1,2,2024" do not.
      if (!gapHasMark[0] || !gapHasMark[1]) return std::nullopt;
      const Element &a = elements[0], &b = elements[1], &c = elements[2];
      // A year in front means year, month, day. Otherwise the month comes first if that gives a
      // real date, else the day: "3/5/2024" is 5 March, "13/5/2024" is 13 May.
      if (YearLike(a)) {
        y = a.value, m = b.value, d = c.value;
      } else if (ValidDate(c.value, a.value, b.value)) {
        y = c.value, m = a.value, d = b.value;
      } else {
        y = c.value, m = b.value, d = a.value;
      }
    } else if (months == 1) {
      std::vector<Element> numbers;
      for (const Element& e : elements)
        if (e.isMonth)
          m = e.value;
        else
          numbers.push_back(e);
      // With a named month the first number is the day unless it can only be a year: "March 5, 24"
      // is 5 March 2024, "45 March 5" is 5 March 1945.
      if (YearLike(numbers[0])) {
        y = numbers[0].value, d = numbers[1].value;
      } else {
        d = numbers[0].value, y = numbers[1].value;
      }
    } else {
      return std::nullopt;
    }
    // Must come before DateSerial, which would roll 30 February into March instead of refusing it.
    if (!ValidDate(y, m, d)) return std::nullopt;
    days = static_cast<double>(DateSerial(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)).value);
    haveDate = true;
  }

  // The time of day.
  skipSpace();
  double fraction = 0.0;
  bool haveTime = false;
  if (i < t.size()) {
    // A time after a date needs a blank directly before it, so "1/2/2024,3:04" is refused.
    if (haveDate && i > 0 && t[i - 1].kind != Tok::Space) return std::nullopt;
    long long parts[3] = {0, 0, 0};
    std::size_t count = 0;
    while (count < 3 && i < t.size() && t[i].kind == Tok::Num) {
      if (count > 0 && t[i].text.size() > 2) return std::nullopt;
      parts[count++] = t[i].number;
      ++i;
      // A colon is consumed only with a number after it; a trailing one stays behind and fails the
      // check for leftover tokens at the end.
      if (count < 3 && i + 1 < t.size() && t[i].kind == Tok::Colon && t[i + 1].kind == Tok::Num) {
        ++i;
      } else {
        break;
      }
    }
    // A lone number is not a time, not even with "am" or "pm" after it.
    if (count < 2) return std::nullopt;
    long long h = parts[0];
    skipSpace();
    if (i < t.size() && t[i].kind == Tok::Word) {
      const bool am = WordIs(t[i].text, "am") || WordIs(t[i].text, "a");
      const bool pm = WordIs(t[i].text, "pm") || WordIs(t[i].text, "p");
      if ((!am && !pm) || h > 12) return std::nullopt;
      // 12 am becomes hour 0 and 12 pm becomes 0 + 12 = 12.
      if (h == 12) h = 0;
      if (pm) h += 12;
      ++i;
    }
    if (h > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    fraction = static_cast<double>(h * 3600 + parts[1] * 60 + parts[2]) / 86400.0;
    haveTime = true;
  }
  skipSpace();
  // Every token must be used and at least one part found, so an empty text or a weekday alone is
  // refused.
  if (i != t.size() || (!haveDate && !haveTime)) return std::nullopt;
  // Before the base day the whole part counts back while the fraction still adds time.
  return Date{days < 0 ? days - fraction : days + fraction};
}

bool IsDate(std::string_view text) { return DateValue(text).has_value(); }

}  // namespace platform::runtime
