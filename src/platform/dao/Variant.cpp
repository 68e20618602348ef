/*
 * Turns Variants into text and compares them. ToText passes numbers and dates to the helpers above
 * it; Describe adds marks that show the kind held, since a Long 1 and a Double 1 both read as 1.
 */
#include "platform/dao/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform::dao {

namespace {

std::string NumberText(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  // Counts from 1 March of year 0, so that a leap day comes last in its year, then splits off eras
  // of 400 years (146097 days). For z = 0 this gives 719468: era 4, year 369 of it, day 306 from
  // March, which is 1 January 1970.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

std::string DateText(double days) {
  // Infinities and NaN must leave here, before the conversions to integers below.
  if (!std::isfinite(days) || std::fabs(days) > 3e6) return NumberText(days);
  // The engine's dates count from 1899-12-30; a negative value's fraction still runs forward in the day.
  double whole = std::floor(days);
  double frac = std::fabs(days - std::trunc(days));
  long long seconds = std::llround(frac * 86400.0);
  // Below zero the whole part is cut toward zero: -1.25 is day -1 plus a quarter day, 1899-12-29
  // 06:00:00.
  if (days < 0) whole = std::ceil(days);
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += days < 0 ? -1 : 1;
  }
  int y, m, d;
  // 25569 days lie between 1899-12-30 and 1970-01-01, so 25569.5 gives 1970-01-01 12:00:00.
  CivilFromDays(static_cast<long long>(whole) - 25569, y, m, d);
  char buf[48];
  if (seconds == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02lld:%02lld:%02lld", y, m, d, seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  }
  return buf;
}

}  // namespace

std::string Variant::ToText() const {
  switch (GetKind()) {
    case Kind::Null:
      return {};
    case Kind::Boolean:
      return AsBool() ? "True" : "False";
    case Kind::Long:
      return std::to_string(AsLong());
    case Kind::Double:
      return NumberText(AsDouble());
    case Kind::Date:
      return DateText(AsDate().days);
    case Kind::Text:
      return AsText();
  }
  return {};
}

bool operator==(const Variant& a, const Variant& b) {
  // Kinds are not converted: a Long 1 and a Double 1 differ, while two Nulls are equal. Only the
  // held kind's member is compared below, as the others may keep leftovers of earlier values.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Variant::Kind::Null:
      return true;
    case Variant::Kind::Boolean:
      return a.b_ == b.b_;
    case Variant::Kind::Long:
      return a.l_ == b.l_;
    case Variant::Kind::Double:
    case Variant::Kind::Date:
      return a.d_ == b.d_;
    case Variant::Kind::Text:
      return a.text_ == b.text_;
  }
  return false;
}

std::string Describe(const Variant& v) {
  switch (v.GetKind()) {
    case Variant::Kind::Null:
      return "Null";
    case Variant::Kind::Boolean:
      return v.ToText();
    case Variant::Kind::Long:
      return v.ToText() + " (long)";
    case Variant::Kind::Double:
      return v.ToText() + " (double)";
    case Variant::Kind::Date:
      return "#" + v.ToText() + "#";
    case Variant::Kind::Text:
      return "\"" + v.AsText() + "\"";
  }
  return {};
}

}  // namespace platform::dao
