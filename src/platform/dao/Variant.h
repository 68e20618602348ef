// The value of one field as the data access objects pass it: Null, a yes/no value, a whole number, a floating
// number, a date (days since 30 December 1899, as the engine stores it) or a text (UTF-8).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace platform::dao {

struct Date {
  double days = 0;  // whole days since 1899-12-30, the fraction is the time of day
  friend bool operator==(const Date&, const Date&) = default;
};

class Variant {
 public:
  enum class Kind { Null, Boolean, Long, Double, Date, Text };

  Variant() = default;            // Null
  Variant(std::nullptr_t) {}      // NOLINT: Null
  Variant(bool b) : value_(b) {}  // NOLINT
  template <std::integral T>      // NOLINT
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Variant(T v)
      : value_(static_cast<std::int64_t>(v)) {}            // NOLINT
  Variant(double d) : value_(d) {}                         // NOLINT
  Variant(Date d) : value_(d) {}                           // NOLINT
  Variant(std::string s) : value_(std::move(s)) {}         // NOLINT
  Variant(std::string_view s) : value_(std::string(s)) {}  // NOLINT
  Variant(const char* s) : value_(std::string(s)) {}       // NOLINT

  static Variant Null() { return {}; }

  Kind GetKind() const { return static_cast<Kind>(value_.index()); }
  bool IsNull() const { return value_.index() == 0; }

  // The held value; asking for another kind than the one held is a programming error (std::bad_variant_access).
  bool AsBool() const { return std::get<bool>(value_); }
  std::int64_t AsLong() const { return std::get<std::int64_t>(value_); }
  double AsDouble() const { return std::get<double>(value_); }
  Date AsDate() const { return std::get<Date>(value_); }
  const std::string& AsText() const { return std::get<std::string>(value_); }

  // The value as a text the way the engine turns it into one: "True"/"False", the shortest decimal form of a
  // number that reads back the same, "YYYY-MM-DD[ hh:mm:ss]" for a date; "" for Null.
  std::string ToText() const;

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, Date, std::string> value_;
};

// For test failure messages.
std::string Describe(const Variant& v);

}  // namespace platform::dao
