// The value of one field as the data access objects pass it: Null, a yes/no value, a whole number, a floating
// number, a date (days since 30 December 1899, as the engine stores it) or a text (UTF-8).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>  // std::bad_variant_access

namespace platform::dao {

struct Date {
  double days = 0;  // whole days since 1899-12-30, the fraction is the time of day
  friend bool operator==(const Date&, const Date&) = default;
};

class Variant {
 public:
  enum class Kind { Null, Boolean, Long, Double, Date, Text };

  Variant() = default;                              // Null
  Variant(std::nullptr_t) {}                        // NOLINT: Null
  Variant(bool b) : kind_(Kind::Boolean), b_(b) {}  // NOLINT
  template <std::integral T>                        // NOLINT
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Variant(T v)
      : kind_(Kind::Long), l_(static_cast<std::int64_t>(v)) {}        // NOLINT
  Variant(double d) : kind_(Kind::Double), d_(d) {}                   // NOLINT
  Variant(Date d) : kind_(Kind::Date), d_(d.days) {}                  // NOLINT
  Variant(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}  // NOLINT
  Variant(std::string_view s) : kind_(Kind::Text), text_(s) {}        // NOLINT
  Variant(const char* s) : kind_(Kind::Text), text_(s) {}             // NOLINT

  // A copy takes the text only when it holds one; an assignment keeps the storage of the text it replaces, so
  // that a value rewritten record after record allocates nothing once its storage is large enough.
  Variant(const Variant& o) : kind_(o.kind_), b_(o.b_), l_(o.l_), d_(o.d_) {
    if (o.kind_ == Kind::Text) text_ = o.text_;
  }
  Variant(Variant&& o) noexcept = default;
  Variant& operator=(const Variant& o) {
    if (this != &o) {
      kind_ = o.kind_;
      b_ = o.b_;
      l_ = o.l_;
      d_ = o.d_;
      if (o.kind_ == Kind::Text) text_ = o.text_;
    }
    return *this;
  }
  Variant& operator=(Variant&& o) noexcept {
    kind_ = o.kind_;
    b_ = o.b_;
    l_ = o.l_;
    d_ = o.d_;
    if (o.kind_ == Kind::Text) text_.swap(o.text_);
    return *this;
  }
  ~Variant() = default;

  static Variant Null() { return {}; }

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // The held value; asking for another kind than the one held is a programming error (std::bad_variant_access).
  bool AsBool() const { return Expect(Kind::Boolean), b_; }
  std::int64_t AsLong() const { return Expect(Kind::Long), l_; }
  double AsDouble() const { return Expect(Kind::Double), d_; }
  Date AsDate() const { return Expect(Kind::Date), Date{d_}; }
  const std::string& AsText() const { return Expect(Kind::Text), text_; }

  // Rewrites the value in place (a text into the storage already held).
  void SetNull() { kind_ = Kind::Null; }
  void SetLong(std::int64_t v) {
    kind_ = Kind::Long;
    l_ = v;
  }
  void SetDouble(double v) {
    kind_ = Kind::Double;
    d_ = v;
  }
  void SetDate(Date v) {
    kind_ = Kind::Date;
    d_ = v.days;
  }
  void SetBool(bool v) {
    kind_ = Kind::Boolean;
    b_ = v;
  }
  void SetText(std::string_view s) {
    kind_ = Kind::Text;
    text_.assign(s.data(), s.size());
  }

  // The value as a text the way the engine turns it into one: "True"/"False", the shortest decimal form of a
  // number that reads back the same, "YYYY-MM-DD[ hh:mm:ss]" for a date; "" for Null.
  std::string ToText() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  void Expect(Kind k) const {
    if (kind_ != k) throw std::bad_variant_access();
  }

  Kind kind_ = Kind::Null;
  bool b_ = false;
  std::int64_t l_ = 0;
  double d_ = 0;      // a Double's value, or a Date's days
  std::string text_;  // the Text's value; its storage stays for the next text while another kind is held
};

// For test failure messages.
std::string Describe(const Variant& v);

}  // namespace platform::dao
