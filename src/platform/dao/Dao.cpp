/*
 * Keeps databases, tables and record sets on one SQLite connection per engine: the first file
 * opened is its main schema, later files are attached to it, so one transaction spans them all.
 * The column and index rules are stored in two tables of each file, loaded as TableMeta, and the
 * SQL text is built from them. A record is written through a buffer: AddNew or Edit fills it,
 * SetValue converts into it, Update checks and stores it. Inside a transaction, additions past the
 * greatest key may be held back, so WriteHeld must run before other table statements. Per-table
 * generations and the engine's epoch tell a record set when its running statement or known top key
 * is stale.
 */
#include "platform/dao/Dao.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "platform/kernel/Machine.h"

namespace platform::dao {

namespace detail {

namespace {

// Marks a SQLite file as one of this engine's databases (the header's application id, "MJet").
constexpr std::int32_t kApplicationId = 0x4D4A6574;
// Taken by CheckedField when a Text column is designed with Size 0.
constexpr int kDefaultTextSize = 50;
// Counted in characters, not bytes. The message in CheckedField spells the limit out as 255, so
// both must change together.
constexpr int kMaxTextSize = 255;
// The first level is a real BEGIN and the other four are savepoints t1 to t4. The message in
// BeginTrans says five in words.
constexpr int kMaxTransactionLevels = 5;
// How long SQLite itself keeps retrying a lock held by another program before a call gives up with
// SQLITE_BUSY, which is then raised as errLocked or errInUse.
constexpr int kBusyTimeoutMs = 100;
// Additions a record set holds back to write in one statement (see Recordset::Update).
constexpr std::size_t kHeldRows = 32;

// Being noreturn, it lets functions that give a value, such as NumberOf and Convert, end in a
// raise without a return after it.
[[noreturn]] void Raise(int number, std::string text) { throw EngineError(number, std::move(text)); }

// Folds the 26 ASCII letters only and leaves the bytes of other UTF-8 characters alone. SQLite's
// NOCASE collation folds the same letters, and CompareKeyValues depends on the two agreeing.
char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string Fold(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = FoldChar(c);
  return r;
}
// Folding keeps the length, so names of different sizes are told apart before the two folded
// copies are made.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && Fold(a) == Fold(b); }

// Makes an SQL identifier of the name, doubling each quote inside it: a"b becomes "a""b".
// IsValidName lets quotes through, so names must pass here before they go into a statement.
std::string Quote(std::string_view name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// Counts the bytes that start a UTF-8 character by leaving out the continuation bytes, whose top
// bits are 10. The two bytes C3 A9 count once: C3 & C0 is C0, while A9 & C0 is 80.
std::size_t CharCount(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// These are SQLite's names for a row's built-in number. A column with one of them would hide that
// number, by which Select, Order and Update tell records apart.
bool IsRowidName(std::string_view name) {
  std::string f = Fold(name);
  return f == "rowid" || f == "oid" || f == "_rowid_";
}

// A prepared statement, finalized with its owner.
class Stmt {
 public:
  // An empty statement is the state before first use; Prepared and Seek test for it and assign a
  // prepared one.
  Stmt() = default;
  Stmt(sqlite3* db, const std::string& sql);
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
  // The statement held so far is finalized before the new one is taken over, and the source is
  // emptied so that only one owner finalizes it.
  Stmt& operator=(Stmt&& o) noexcept {
    if (this != &o) {
      Finalize();
      db_ = o.db_;
      s_ = o.s_;
      o.s_ = nullptr;
    }
    return *this;
  }
  ~Stmt() { Finalize(); }
  // May be called again at any time: the pointer is cleared, so the destructor finds nothing left
  // to finalize.
  void Finalize() {
    if (s_) sqlite3_finalize(s_);
    s_ = nullptr;
  }
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }
  void Reset() {
    // Every use binds all of a statement's parameters, so the old bindings need no clearing.
    if (s_) sqlite3_reset(s_);
  }
  // SQLITE_ROW or SQLITE_DONE; anything else is raised, the message saying what was done to which object.
  int Step(std::string_view what, std::string_view object = {});
  void Bind(int i, const Variant& v);

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

// The engine's number for a SQLite failure.
[[noreturn]] void RaiseSqlite(sqlite3* db, int rc, const std::string& what) {
  // The low byte of an extended result code is its primary code, and connections are opened with
  // extended codes on. SQLITE_CONSTRAINT_UNIQUE, 2067 or 0x813, gives 0x13, which is 19,
  // SQLITE_CONSTRAINT.
  const int primary = rc & 0xFF;
  const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      Raise(errLocked, what + ": the database is locked by another program.");
    case SQLITE_CONSTRAINT:
      Raise(errDuplicateKey, what + ": the change would give two records the same key in a unique index.");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      Raise(errDamaged, what + ": the database file is damaged.");
    case SQLITE_FULL:
      Raise(errDiskFull, what + ": there is not enough space on the disk.");
    case SQLITE_READONLY:
    case SQLITE_PERM:
      Raise(errReadOnly, what + ": the database cannot be written.");
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      Raise(errDiskIO, what + ": the disk could not be read or written (" + detail + ").");
    case SQLITE_NOMEM:
      Raise(errEngineReserved, what + ": out of memory.");
    default:
      Raise(errEngineReserved, what + ": " + detail + ".");
  }
}

// The persistent flag tells SQLite that the statement will be kept and used again, as those of a
// record set are. A throw from here skips the destructor, but a failed prepare hands back no
// statement, so nothing is left to finalize.
Stmt::Stmt(sqlite3* db, const std::string& sql) : db_(db) {
  int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
  if (rc != SQLITE_OK) {
    s_ = nullptr;
    // Statements are built from the engine's own record of the tables: one that does not prepare means the
    // stored tables no longer match that record.
    if ((rc & 0xFF) == SQLITE_ERROR) Raise(errDamaged, "The database's tables do not match its column records.");
    RaiseSqlite(db, rc, "Preparing a statement");
  }
}

// A failed statement is reset before the raise, so it can be used again and holds no lock. After a
// row or the end it is left as it is: the caller reads the columns first and then resets it.
int Stmt::Step(std::string_view what, std::string_view object) {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  sqlite3_reset(s_);
  std::string message(what);
  if (!object.empty()) message += " '" + std::string(object) + "'";
  RaiseSqlite(db_, rc, message);
}

// Parameters count from 1. Numbers are copied by SQLite but a text is bound by its address, so
// callers pass temporaries for numbers only and keep texts in named variants, buffers or key
// arrays.
void Stmt::Bind(int i, const Variant& v) {
  int rc = SQLITE_OK;
  switch (v.GetKind()) {
    case Variant::Kind::Null:
      rc = sqlite3_bind_null(s_, i);
      break;
    case Variant::Kind::Boolean:
      // True is stored as -1, the same number NumberOf and WholeOf give it, so a key compared here
      // sorts as the stored one does.
      rc = sqlite3_bind_int(s_, i, v.AsBool() ? -1 : 0);
      break;
    case Variant::Kind::Long:
      rc = sqlite3_bind_int64(s_, i, v.AsLong());
      break;
    case Variant::Kind::Double:
      rc = sqlite3_bind_double(s_, i, v.AsDouble());
      break;
    case Variant::Kind::Date:
      rc = sqlite3_bind_double(s_, i, v.AsDate().days);
      break;
    case Variant::Kind::Text:
      // The text outlives the step: it is held by the caller's buffer.
      rc = sqlite3_bind_text64(s_, i, v.AsText().data(), v.AsText().size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
  }
  if (rc != SQLITE_OK) RaiseSqlite(db_, rc, "Binding a value");
}

// ---- Values and the column rules ----

std::string Trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  // A text of blanks alone has no first character to start from and gives an empty text.
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The whole text must be one number: " +12.5 " gives 12.5 and "12abc" gives nothing. from_chars
// ignores the locale but takes neither leading blanks nor a plus sign, hence the trimming. It does
// read "inf" and "nan", which is why the number and date branches of Convert test isfinite.
std::optional<double> ParseNumber(std::string_view text) {
  std::string t = Trim(text);
  std::string_view v = t;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return d;
}

const char* TypeName(int type) {
  switch (type) {
    case dbBoolean:
      return "Yes/No";
    case dbByte:
      return "Byte";
    case dbInteger:
      return "Integer";
    case dbLong:
      return "Long";
    case dbCurrency:
      return "Currency";
    case dbSingle:
      return "Single";
    case dbDouble:
      return "Double";
    case dbDate:
      return "Date/Time";
    case dbText:
      return "Text";
    case dbMemo:
      return "Memo";
  }
  return "unknown";
}

// The names in TypeName are also the list of accepted types. A type added there is at once
// accepted by LoadMetadata and CheckedField, so Convert, StoredAsIs, ReadColumn and SqlType need
// to handle it as well.
bool IsKnownType(int type) { return std::string_view(TypeName(type)) != "unknown"; }

[[noreturn]] void RaiseMismatch(const FieldDef& f, const Variant& v) {
  Raise(errTypeMismatch,
        "The value " + Describe(v) + " cannot be stored in the " + TypeName(f.Type) + " column '" + f.Name + "'.");
}
[[noreturn]] void RaiseOverflow(const FieldDef& f, const Variant& v) {
  Raise(errNumericOverflow,
        "The value " + Describe(v) + " is out of the range of the " + TypeName(f.Type) + " column '" + f.Name + "'.");
}

// A number from any value of a numeric kind, or from a text that holds one.
double NumberOf(const FieldDef& f, const Variant& v) {
  switch (v.GetKind()) {
    case Variant::Kind::Boolean:
      // As True counts as -1, it fits an Integer or Long column, but in a Byte column Convert
      // finds -1 below 0 and raises an overflow.
      return v.AsBool() ? -1 : 0;
    case Variant::Kind::Long:
      return static_cast<double>(v.AsLong());
    case Variant::Kind::Double:
      return v.AsDouble();
    case Variant::Kind::Date:
      return v.AsDate().days;
    case Variant::Kind::Text:
      if (auto d = ParseNumber(v.AsText())) return *d;
      break;
    case Variant::Kind::Null:
      break;
  }
  RaiseMismatch(f, v);
}

// The value converted to the column's type; Null stays Null. No rules beyond the type's own range.
Variant Convert(const FieldDef& f, const Variant& v) {
  if (v.IsNull()) return v;
  switch (f.Type) {
    case dbText:
    case dbMemo:
      return v.GetKind() == Variant::Kind::Text ? v : Variant(v.ToText());
    case dbBoolean: {
      if (v.GetKind() == Variant::Kind::Boolean) return v;
      // The six words are taken in any case and with blanks around them. Other texts must hold a
      // number: "0" is false, "-1" is true, and "maybe" ends in a type mismatch from NumberOf.
      if (v.GetKind() == Variant::Kind::Text) {
        std::string t = Fold(Trim(v.AsText()));
        if (t == "true" || t == "yes" || t == "on") return true;
        if (t == "false" || t == "no" || t == "off") return false;
      }
      return NumberOf(f, v) != 0;
    }
    case dbByte:
    case dbInteger:
    case dbLong: {
      // Byte is the one whole type without a sign. The limits are kept in 64 bits so that values
      // outside the column's range can be compared with them.
      std::int64_t lo = f.Type == dbByte ? 0 : f.Type == dbInteger ? -32768 : std::numeric_limits<std::int32_t>::min();
      std::int64_t hi = f.Type == dbByte ? 255 : f.Type == dbInteger ? 32767 : std::numeric_limits<std::int32_t>::max();
      std::int64_t n;
      if (v.GetKind() == Variant::Kind::Long) {
        n = v.AsLong();
      } else {
        double d = NumberOf(f, v);
        // A margin of one on each side keeps the conversion to 64 bits within range for huge
        // numbers and still lets rounding decide near the limit. For a Byte, 255.4 passes and
        // becomes 255, 255.5 passes and becomes 256, which the next test refuses, and 256.5 is
        // refused here.
        if (!std::isfinite(d) || d < static_cast<double>(lo) - 1 || d > static_cast<double>(hi) + 1) {
          RaiseOverflow(f, v);
        }
        n = static_cast<std::int64_t>(std::nearbyint(d));  // half to even, the engine's rounding
      }
      // Catches both a Long that came in directly and a number that rounding carried just past the
      // limit.
      if (n < lo || n > hi) RaiseOverflow(f, v);
      return n;
    }
    case dbSingle:
    case dbDouble:
    case dbCurrency: {
      double d = NumberOf(f, v);
      if (!std::isfinite(d)) RaiseOverflow(f, v);
      if (f.Type == dbSingle) {
        // The range is tested before the narrowing, which is undefined for a value too large for a
        // float. The narrowed value is what gets stored: 0.1 becomes about 0.100000001490116.
        if (std::fabs(d) > std::numeric_limits<float>::max()) RaiseOverflow(f, v);
        d = static_cast<double>(static_cast<float>(d));
      } else if (f.Type == dbCurrency) {
        if (std::fabs(d) > 922337203685477.0) RaiseOverflow(f, v);
        // Four decimals are kept, halves going to the even digit: 1.23456 is scaled to 12345.6,
        // rounded to 12346 and stored as 1.2346.
        d = std::nearbyint(d * 10000.0) / 10000.0;
      }
      return d;
    }
    case dbDate: {
      double d = NumberOf(f, v);
      // The engine's dates run from the year 100 to 9999.
      if (!std::isfinite(d) || d < -657434.0 || d >= 2958466.0) RaiseOverflow(f, v);
      return Date{d};
    }
  }
  RaiseMismatch(f, v);
}

// Whether the value is already what Convert would make of it for the column (the usual case: a value read from
// a column of the same type), so that it can be checked and stored without a converted copy.
bool StoredAsIs(const FieldDef& f, const Variant& v) {
  switch (v.GetKind()) {
    case Variant::Kind::Null:
      return true;
    // Says only that no conversion is needed; length and emptiness are still checked by CheckText
    // in CoerceInto.
    case Variant::Kind::Text:
      return f.Type == dbText || f.Type == dbMemo;
    case Variant::Kind::Boolean:
      return f.Type == dbBoolean;
    case Variant::Kind::Long: {
      const std::int64_t n = v.AsLong();
      switch (f.Type) {
        case dbByte:
          return n >= 0 && n <= 255;
        case dbInteger:
          return n >= -32768 && n <= 32767;
        case dbLong:
          return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
        default:
          return false;
      }
    }
    case Variant::Kind::Double: {
      const double d = v.AsDouble();
      if (!std::isfinite(d)) return false;
      if (f.Type == dbDouble) return true;
      // A Double passes for a Single column only if narrowing leaves it unchanged: 0.5 does, 0.1
      // does not and goes through Convert.
      if (f.Type == dbSingle) return std::fabs(d) <= std::numeric_limits<float>::max() && double(float(d)) == d;
      // What is left includes Currency, whose values must go through Convert for the rounding to
      // four decimals.
      return false;
    }
    case Variant::Kind::Date: {
      const double d = v.AsDate().days;
      return f.Type == dbDate && std::isfinite(d) && d >= -657434.0 && d < 2958466.0;
    }
  }
  return false;
}

// Size limits Text columns only; a Memo is checked for emptiness alone. With Size 3, a text of two
// accented letters takes 4 bytes, so it is counted, found to have 2 characters and accepted.
void CheckText(const FieldDef& f, const std::string& s) {
  if (s.empty() && !f.AllowZeroLength) {
    Raise(errZeroLengthNotAllowed, "The column '" + f.Name + "' cannot hold an empty text.");
  }
  // A text's characters are never more than its bytes: most texts need no count.
  if (f.Type == dbText && s.size() > static_cast<std::size_t>(f.Size) &&
      CharCount(s) > static_cast<std::size_t>(f.Size)) {
    Raise(errTextTooLong, "The text is longer than the " + std::to_string(f.Size) + " characters the column '" +
                              f.Name + "' can hold.");
  }
}

// The value as it may be written into the column: converted, and checked against its rules.
Variant Coerce(const FieldDef& f, const Variant& v) {
  if (v.IsNull()) {
    if (f.Required) Raise(errValueRequired, "The column '" + f.Name + "' needs a value; it cannot be Null.");
    return v;
  }
  Variant c = Convert(f, v);
  if (f.Type == dbText || f.Type == dbMemo) CheckText(f, c.AsText());
  return c;
}

// Coerce, written into out (whose text storage is reused).
void CoerceInto(const FieldDef& f, const Variant& v, Variant& out) {
  // Null is kept off the short path although StoredAsIs accepts it: only Coerce refuses a Null in
  // a Required column.
  if (!v.IsNull() && StoredAsIs(f, v)) {
    // The check stands before the assignment, so a refused text leaves the old value in out.
    if (v.GetKind() == Variant::Kind::Text) CheckText(f, v.AsText());
    out = v;
  } else {
    out = Coerce(f, v);
  }
}

// The column's value in the current row, written into out (whose text storage is reused).
void ReadColumn(sqlite3_stmt* s, int col, int type, Variant& out) {
  // The storage class is asked first because Null would otherwise read as 0 or an empty text. The
  // class can differ from the column's type; the accessors below then convert to what the type
  // needs.
  int storage = sqlite3_column_type(s, col);
  if (storage == SQLITE_NULL) {
    out.SetNull();
    return;
  }
  switch (type) {
    case dbText:
    case dbMemo: {
      // The text must be fetched before its byte count: sqlite3_column_text may convert the value,
      // and sqlite3_column_bytes then gives the length of the converted text. Taking the length
      // from SQLite also keeps a zero byte inside a text.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      out.SetText(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col))));
      return;
    }
    case dbBoolean:
      out.SetBool(sqlite3_column_int64(s, col) != 0);
      return;
    case dbByte:
    case dbInteger:
    case dbLong:
      out.SetLong(sqlite3_column_int64(s, col));
      return;
    case dbDate:
      out.SetDate(Date{sqlite3_column_double(s, col)});
      return;
    // Single, Double and Currency all come back as Double; their rounding was done when they were
    // written.
    default:
      out.SetDouble(sqlite3_column_double(s, col));
      return;
  }
}

// Text columns carry NOCASE, so equality, sorting and unique indexes ignore ASCII case, and
// FoldsCase must name the same two types. Dates are stored as their number of days in a REAL
// column.
std::string SqlType(int type) {
  switch (type) {
    case dbText:
    case dbMemo:
      return "TEXT COLLATE NOCASE";
    case dbBoolean:
    case dbByte:
    case dbInteger:
    case dbLong:
      return "INTEGER";
    default:
      return "REAL";
  }
}

// ---- Key order ----

// Where a value stands in an index's order, as the engine orders stored values: Null, then numbers (by value,
// whole or not), then texts (folded for case in text columns, as their indexes are).
int Rank(const Variant& v) {
  switch (v.GetKind()) {
    case Variant::Kind::Null:
      return 0;
    case Variant::Kind::Text:
      return 2;
    default:
      return 1;
  }
}

// A Boolean counts as whole because it is stored as -1 or 0 in an INTEGER column.
bool IsWhole(const Variant& v) { return v.GetKind() == Variant::Kind::Long || v.GetKind() == Variant::Kind::Boolean; }
std::int64_t WholeOf(const Variant& v) {
  return v.GetKind() == Variant::Kind::Long ? v.AsLong() : (v.AsBool() ? -1 : 0);
}
// Meant for values of Rank 1 that IsWhole refuses, so what is not a Date here is a Double.
double RealOf(const Variant& v) { return v.GetKind() == Variant::Kind::Date ? v.AsDate().days : v.AsDouble(); }

// Compares without turning the integer into a double, which would lose digits above 2 to the power
// of 53. The two limits keep the cast within 64 bits. For 2 against 2.5 the whole parts are equal
// and the rest 0.5 makes 2 the smaller; for -2 against -2.5 the rest is -0.5 and -2 is the
// greater.
int CompareWholeReal(std::int64_t i, double r) {
  if (r < -9223372036854775808.0) return 1;
  if (r >= 9223372036854775808.0) return -1;
  const auto w = static_cast<std::int64_t>(r);  // toward zero
  if (i != w) return i < w ? -1 : 1;
  const double rest = r - static_cast<double>(w);
  return rest > 0 ? -1 : rest < 0 ? 1 : 0;
}

// Must order values exactly as the SQLite indexes do: Seek and Update skip the engine when this
// says a key lies past the greatest one, so a difference would miss records or duplicates.
int CompareKeyValues(const Variant& a, const Variant& b, bool foldCase) {
  const int ra = Rank(a), rb = Rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) return 0;
  if (ra == 2) {
    const std::string& x = a.AsText();
    const std::string& y = b.AsText();
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
      // Compared as unsigned bytes, as SQLite does, so that characters beyond ASCII sort after the
      // ASCII ones.
      auto cx = static_cast<unsigned char>(foldCase ? FoldChar(x[i]) : x[i]);
      auto cy = static_cast<unsigned char>(foldCase ? FoldChar(y[i]) : y[i]);
      if (cx != cy) return cx < cy ? -1 : 1;
    }
    // With one text the start of the other, the shorter comes first: "ab" before "abc".
    return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
  }
  if (IsWhole(a) && IsWhole(b)) {
    const std::int64_t x = WholeOf(a), y = WholeOf(b);
    return x == y ? 0 : x < y ? -1 : 1;
  }
  if (IsWhole(a)) return CompareWholeReal(WholeOf(a), RealOf(b));
  // The same comparison with the sides exchanged, hence the changed sign.
  if (IsWhole(b)) return -CompareWholeReal(WholeOf(b), RealOf(a));
  const double x = RealOf(a), y = RealOf(b);
  return x == y ? 0 : x < y ? -1 : 1;
}

// ---- Host files ----

struct FileIdentity {
  // Device and inode number name a file whatever path led to it, so OpenFile can recognise a
  // database that is already open under another name.
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Writes the path as an SQLite URI, the form that can carry the mode both for opening and for
// ATTACH. Characters such as ? or # would end the path early, so all but a few are escaped: "a
// b?.mdb" becomes "a%20b%3F.mdb". With mode=rw a missing file is an error; only rwc makes one.
std::string UriFor(const std::filesystem::path& host, bool create) {
  std::string uri = "file:";
  for (unsigned char c : host.string()) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the closing zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      uri += buf;
    }
  }
  return uri + (create ? "?mode=rwc" : "?mode=rw");
}

// SQLite's header stores its numbers with the highest byte first; putting them together by shifts
// works whatever the byte order of the host.
std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The first 100 bytes and the size of a file, or nothing when it cannot be read.
struct Header {
  std::array<unsigned char, 100> bytes{};
  off_t size = 0;
};
std::optional<Header> ReadHeader(const std::filesystem::path& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Header h;
  struct stat st {};
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0) {
    h.size = st.st_size;
    n = ::pread(fd, h.bytes.data(), h.bytes.size(), 0);
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  // A file shorter than the header gets the number of bytes really read as its size, so the size
  // test in HasMagic refuses it and the zero bytes that fill the array are not taken for content.
  if (n < static_cast<ssize_t>(h.bytes.size())) h.size = std::min<off_t>(h.size, n);
  return h;
}

// The sixteen bytes include the closing zero. The size test also vouches for the whole header, so
// IsWholeDatabase may read up to offset 95.
bool HasMagic(const Header& h) { return h.size >= 100 && std::memcmp(h.bytes.data(), "SQLite format 3\0", 16) == 0; }

// A header of a database of ours that is whole: the page size is one SQLite writes, the file holds every page
// the header counts, and the application id is ours.
bool IsWholeDatabase(const Header& h) {
  if (!HasMagic(h)) return false;
  std::uint32_t pageSize = (std::uint32_t{h.bytes[16]} << 8) | h.bytes[17];
  // The two-byte field cannot hold 65536, so the file format writes 1 for it.
  if (pageSize == 1) pageSize = 65536;
  // A power of two has no bit in common with the number below it: 4096 & 4095 is 0, while 5000 &
  // 4999 is not.
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return false;
  if (h.size % pageSize != 0) return false;
  std::uint32_t pages = BigEndian32(&h.bytes[28]);
  // The page count is trusted only when the change counter at offset 24 equals the copy at offset
  // 92, since a writer that does not keep the count leaves them different. With 10 pages of 4096
  // bytes, a file cut to 36864 bytes is still a multiple of the page size but falls short of 40960
  // and is refused.
  bool pagesValid = pages != 0 && BigEndian32(&h.bytes[24]) == BigEndian32(&h.bytes[92]);
  if (pagesValid && static_cast<std::uint64_t>(h.size) < std::uint64_t{pages} * pageSize) return false;
  return static_cast<std::int32_t>(BigEndian32(&h.bytes[68])) == kApplicationId;
}

}  // namespace

// ---- Shared state ----

struct IndexMeta {
  // The name given in the table's design. SQLite knows the index under another one, made in
  // CreateTable and kept in the StoredName column.
  std::string name;
  std::vector<int> columns;  // ordinals
  bool primary = false;
};

// Not changed once loaded: LoadMetadata makes new ones and swaps the list. A record set keeps the
// one it was opened with, so its ordinals and its pointer to the current index stay valid after a
// reload.
struct TableMeta {
  std::string name;
  std::vector<FieldDef> fields;
  std::vector<IndexMeta> indexes;
  std::unordered_map<std::string, int> byFolded;
  std::string damage;  // non-empty: why the record of this table cannot be used (a column defined twice)
  int Ordinal(std::string_view column) const {
    auto it = byFolded.find(Fold(column));
    return it == byFolded.end() ? -1 : it->second;
  }
};

struct RecordsetState;

// The one connection of an engine and what all its databases share. Core and its states own each
// other through shared pointers, and ReleaseClosed ends that by erasing the states.
struct Core {
  kernel::Machine* machine = nullptr;
  sqlite3* db = nullptr;
  // Numbers the attached schemas db1, db2 and so on. It goes back to 0 only when the connection is
  // closed, so no name comes up twice on one connection.
  int attachCounter = 0;
  // 0 outside a transaction, 1 after BEGIN, and above that the savepoint t(n-1) is the innermost:
  // at level 3 it is t2.
  int transLevel = 0;
  std::uint64_t transactions = 0;  // the outermost transactions begun
  std::uint64_t epoch = 0;         // bumped whenever every record set must find its place again
  std::vector<std::shared_ptr<DatabaseState>> states;

  // A write of held-back additions that failed where it could not be reported (a record set going away): the
  // commit raises it instead of committing.
  int heldFailure = 0;
  std::string heldFailureText;

  ~Core();
  void WriteHeld();
  void DropHeld();
  // For statements whose rows do not matter. The text SQLite allocates is freed at once because
  // RaiseSqlite reads the message from the connection.
  void Exec(const std::string& sql, const std::string& what) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) RaiseSqlite(db, rc, what);
  }
  void ForgetPositions();
  // Before a write outside a transaction: a record set still stepping through a table keeps SQLite's read
  // transaction open, which would hold the write's commit back until it is done.
  void BeforeWrite() {
    // Inside a transaction there is no commit to hold back, so running scans keep their place;
    // those on the changed table notice the new generation in Fresh.
    if (transLevel == 0) ForgetPositions();
  }
  void ReleaseClosed();
};

struct DatabaseState {
  std::shared_ptr<Core> core;
  std::string name;
  std::string schema;  // "main" or the attached name
  FileIdentity identity;
  int opens = 0;  // handles opened on it that are not closed
  std::vector<std::shared_ptr<TableMeta>> tables;
  // One counter per table, shared by its record sets and raised by Update and Execute. The map
  // stands apart from the tables, so a reload of the metadata leaves the counters as they are.
  std::unordered_map<std::string, std::shared_ptr<std::uint64_t>> generations;  // by folded table name
  // Plain pointers: OpenTable enters a record set and Detach, called by Recordset::Close and the
  // destructor, takes it out before the object goes.
  std::vector<RecordsetState*> recordsets;
  std::size_t heldRows = 0;  // additions its record sets hold back

  // Before any statement that may read or change a table of this file: the additions held back go in first.
  void WriteHeld() {
    if (heldRows > 0) WriteHeldRows();
  }
  void WriteHeldRows();

  bool Open() const { return opens > 0; }
  void Check() const {
    if (!Open()) Raise(errObjectClosed, "The database '" + name + "' is closed.");
  }
  // The schema is part of the name because several attached files may hold tables of the same
  // name.
  std::string Ref(const std::string& table) const { return Quote(schema) + "." + Quote(table); }
  std::shared_ptr<TableMeta> Find(std::string_view table) const {
    for (const auto& t : tables) {
      if (SameName(t->name, table)) return t;
    }
    return nullptr;
  }
  std::shared_ptr<std::uint64_t> Generation(const std::string& table) {
    auto& g = generations[Fold(table)];
    if (!g) g = std::make_shared<std::uint64_t>(0);
    return g;
  }
  void LoadMetadata();
  void CloseRecordsets();
};

// One opening of a database: the handles of a Database (and its record sets) share it, and the last of them, or
// Close, gives it back.
struct Opening {
  std::shared_ptr<DatabaseState> state;
  bool closed = false;
  void Close();
  ~Opening();
};

struct RecordsetState {
  // Only On means that rowid and values hold a current record. None follows a Seek that found
  // nothing, and Empty counts as both ends at once in Bof and Eof.
  enum class Pos { Bof, On, Eof, None, Empty };
  enum class Mode { None, Add, Edit };

  // Keeps the database open for as long as the record set lives. Declared first so that it is
  // destroyed last: the statements below are finalized before giving it back may detach the file
  // or close the connection.
  std::shared_ptr<Opening> opening;
  std::shared_ptr<DatabaseState> db;
  std::shared_ptr<const TableMeta> table;
  std::shared_ptr<std::uint64_t> generation;
  bool closed = false;
  std::string indexName;
  const IndexMeta* index = nullptr;

  std::string columns;  // the quoted column list
  Stmt scan, after, last, count, insert, update;
  // Element n serves a Seek with n keys and element 0 stays empty, so four keys are the most a
  // Seek can take.
  std::array<Stmt, 5> seek;       // by number of keys
  std::vector<Variant> seekKeys;  // keys converted to their columns' types

  // The greatest key of the current index in the table, kept inside one transaction (whose locks keep other
  // programs out) while nothing but this record set's own additions has changed the table since it was read: a
  // Seek beyond it finds nothing without asking the engine, which is what a run of additions in key order does.
  struct TopKey {
    bool known = false;
    bool empty = false;   // the table holds no record
    bool ordered = true;  // false: a value the order here does not cover (a blob); every Seek asks the engine
    std::vector<Variant> key;
    std::uint64_t generation = 0, epoch = 0, transaction = 0;
  } top;
  Stmt topStmt;

  // Additions held back, kHeldRows at most, each the table's columns in order; written in the order they were
  // made, before anything else reads or writes the file.
  std::vector<Variant> held;
  std::size_t heldRows = 0;
  Stmt insertHeld;
  Stmt* live = nullptr;  // the statement the record set steps, while nothing it reads has changed
  std::uint64_t liveGeneration = 0, liveEpoch = 0;

  Pos pos = Pos::Bof;
  bool noMatch = false;
  // The current record's SQLite row number: MoveNext goes on from it and an edit is written back
  // to it.
  std::int64_t rowid = 0;
  std::vector<Variant> values;  // the current record
  Mode mode = Mode::None;
  std::vector<Variant> buffer;  // the record being added or edited

  ~RecordsetState() {
    if (heldRows > 0 && !closed) {
      try {
        WriteHeld();
      } catch (const EngineError& e) {
        db->core->heldFailure = e.Number();
        db->core->heldFailureText = e.Description();
      }
    }
    // Must come before the members are destroyed: giving back the opening may close the database,
    // which walks its list of record sets.
    Detach();
  }
  void WriteHeld();
  void Detach() {
    if (db) std::erase(db->recordsets, this);
  }
  // Callers write held additions first where they are to be kept; what is still held here goes with the
  // connection's transaction.
  void Finalize() {
    db->heldRows -= heldRows;
    heldRows = 0;
    // A statement left in the middle of its rows would keep a read open on the file and get in the
    // way of detaching it.
    for (Stmt* s : {&scan, &after, &last, &count, &insert, &update, &topStmt, &insertHeld}) s->Finalize();
    for (Stmt& s : seek) s.Finalize();
    live = nullptr;
  }
  void Check() const {
    if (closed || !db->Open()) Raise(errObjectClosed, "The record set of table '" + table->name + "' is closed.");
  }
  sqlite3* Conn() const { return db->core->db; }
  // The index columns come first and rowid last, which gives each record a place of its own even
  // where keys are equal. MoveNext compares by the same list, so the two must change together.
  // Without an index the order is rowid alone.
  std::string Order(bool descending = false) const {
    std::string r;
    const char* dir = descending ? " DESC" : "";
    if (index) {
      for (int c : index->columns) r += Quote(table->fields[static_cast<std::size_t>(c)].Name) + dir + ", ";
    }
    return r + "rowid" + dir;
  }
  // The statement, prepared on first use (its text is built only then).
  template <typename MakeSql>
  Stmt& Prepared(Stmt& s, MakeSql&& make) {
    if (!s) s = Stmt(Conn(), make());
    return s;
  }
  // The row number is column 0 and the table's fields follow from column 1, as Take expects.
  std::string Select() const { return "SELECT rowid, " + columns + " FROM " + db->Ref(table->name); }

  bool Fresh() const { return *generation == liveGeneration && db->core->epoch == liveEpoch; }

  bool TopValid() const {
    // Each stamp rules out a change: the generation a write to the table, the transaction number a
    // later transaction in which other programs may have written in between, and the epoch a
    // rollback, also of a nested level, which keeps the transaction number.
    const Core& c = *db->core;
    return top.known && c.transLevel > 0 && top.transaction == c.transactions && top.generation == *generation &&
           top.epoch == c.epoch;
  }
  bool FoldsCase(std::size_t keyColumn) const {
    int type = table->fields[static_cast<std::size_t>(index->columns[keyColumn])].Type;
    return type == dbText || type == dbMemo;
  }
  // The key against the greatest one, over the key's columns (a shorter key compares as a prefix).
  int CompareWithTop(std::size_t n, const Variant* const* key) const {
    // With the greatest key ('M', 5), a Seek for 'M' alone compares one column and gives 0, which
    // is not past the top, so the engine is asked; 'N' gives 1 and is answered without it.
    for (std::size_t i = 0; i < n; ++i) {
      int c = CompareKeyValues(*key[i], top.key[i], FoldsCase(i));
      if (c != 0) return c;
    }
    return 0;
  }
  // Reads the greatest key by sorting downward and taking one row, which the unique index can
  // serve from its end. Held additions must be written before the call, as Seek does, or the key
  // would be too small. Values are taken by their stored class rather than the column's type,
  // since the index orders them by that class.
  void LearnTop() {
    Stmt& s = Prepared(topStmt, [&] {
      std::string cols, order;
      for (int c : index->columns) {
        const std::string q = Quote(table->fields[static_cast<std::size_t>(c)].Name);
        cols += (cols.empty() ? "" : ", ") + q;
        order += (order.empty() ? "" : ", ") + q + " DESC";
      }
      return "SELECT " + cols + " FROM " + db->Ref(table->name) + " ORDER BY " + order + " LIMIT 1";
    });
    top.key.resize(index->columns.size());
    top.empty = s.Step("Reading table", table->name) != SQLITE_ROW;
    top.ordered = true;
    for (std::size_t i = 0; !top.empty && i < top.key.size(); ++i) {
      const int col = static_cast<int>(i);
      switch (sqlite3_column_type(s.get(), col)) {
        case SQLITE_NULL:
          top.key[i].SetNull();
          break;
        case SQLITE_INTEGER:
          top.key[i].SetLong(sqlite3_column_int64(s.get(), col));
          break;
        case SQLITE_FLOAT:
          top.key[i].SetDouble(sqlite3_column_double(s.get(), col));
          break;
        case SQLITE_TEXT: {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), col));
          top.key[i].SetText(
              std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s.get(), col))));
          break;
        }
        default:
          top.ordered = false;
      }
    }
    s.Reset();
    const Core& c = *db->core;
    // Stamped only after the read: if Step raises, the old stamps stay, and TopValid had refused
    // those already.
    top.known = true;
    top.generation = *generation;
    top.epoch = c.epoch;
    top.transaction = c.transactions;
  }
  // Writes into values in place, reusing the storage of its texts; OpenTable has sized it to the
  // table's fields.
  void Take(sqlite3_stmt* s) {
    rowid = sqlite3_column_int64(s, 0);
    for (std::size_t i = 0; i < table->fields.size(); ++i) {
      ReadColumn(s, static_cast<int>(i) + 1, table->fields[i].Type, values[i]);
    }
    pos = Pos::On;
  }
  // Steps the statement: on a record, or at the end (then the statement is done and holds nothing).
  bool StepInto(Stmt& s, bool keepLive) {
    if (s.Step("Reading table", table->name) == SQLITE_ROW) {
      Take(s.get());
      // A scan stays open so the next MoveNext only has to step it. A single lookup is reset at
      // once, so it leaves no read open on the file.
      if (keepLive) {
        live = &s;
        liveGeneration = *generation;
        liveEpoch = db->core->epoch;
      } else {
        s.Reset();
      }
      return true;
    }
    s.Reset();
    if (live == &s) live = nullptr;
    // The position is left to the caller, for whom the end means different things: Eof after a
    // move, None after a Seek, Empty after MoveLast.
    return false;
  }
  // Moving away drops a record being added or edited without an error, and the result of the last
  // Seek with it.
  void DropEdit() {
    mode = Mode::None;
    noMatch = false;
  }
  void ResetLive() {
    if (live) live->Reset();
    live = nullptr;
  }
  // Puts an empty table at Eof without raising; callers turn that into Empty and decide whether it
  // is an error. The reset matters because the scan may itself be the running statement and has to
  // start again from the first record.
  void MoveFirst() {
    db->WriteHeld();
    ResetLive();
    Stmt& s = Prepared(scan, [&] { return Select() + " ORDER BY " + Order(); });
    if (!StepInto(s, true)) pos = Pos::Eof;
  }
  void CheckPositioned() const {
    if (pos != Pos::On) Raise(errNoCurrentRecord, "There is no current record in table '" + table->name + "'.");
  }
  void MoveNext() {
    CheckPositioned();
    db->WriteHeld();
    // The usual case in a loop over a table: nothing has changed since the last step, so the open
    // statement simply goes on.
    if (live && Fresh()) {
      if (!StepInto(*live, true)) pos = Pos::Eof;
      return;
    }
    // Something changed since the last step: find the record after the current one by its place in the order.
    ResetLive();
    Stmt& s = Prepared(after, [&] {
      std::string sql = Select() + " WHERE (";
      std::string params;
      int n = 1;
      if (index) {
        for (int c : index->columns) {
          sql += Quote(table->fields[static_cast<std::size_t>(c)].Name) + ", ";
          params += "?" + std::to_string(n++) + ", ";
        }
      }
      // With an index on Name the condition reads ("Name", rowid) > (?1, ?2), without one (rowid)
      // > (?1). For the current record 'Bob' with row number 7, that finds a second 'Bob' numbered
      // 9 before any later name, and works even if the current record has been deleted.
      return sql + "rowid) > (" + params + "?" + std::to_string(n) + ") ORDER BY " + Order();
    });
    int n = 1;
    if (index) {
      for (int c : index->columns) s.Bind(n++, values[static_cast<std::size_t>(c)]);
    }
    s.Bind(n, Variant(rowid));
    if (!StepInto(s, true)) pos = Pos::Eof;
  }
};

Core::~Core() {
  // The statements of all record sets are finalized first, because sqlite3_close_v2 keeps the
  // connection alive until its last statement is gone.
  for (auto& st : states) st->CloseRecordsets();
  states.clear();
  if (db) sqlite3_close_v2(db);
}

// The held rows lie one after another in a flat list, column i of row r at r * n + i, and the
// parameter number is one more. With three columns, the last value of the second row is element 5
// and parameter 6.
void RecordsetState::WriteHeld() {
  const std::size_t n = table->fields.size();
  const std::size_t rows = heldRows;
  // Whatever happens, these rows are no longer held: written, or lost with the error raised for them.
  heldRows = 0;
  db->heldRows -= rows;
  auto write = [&](Stmt& s, std::size_t first, std::size_t rowCount) {
    for (std::size_t r = 0; r < rowCount; ++r) {
      for (std::size_t i = 0; i < n; ++i) s.Bind(static_cast<int>(r * n + i + 1), held[(first + r) * n + i]);
    }
    int rc = sqlite3_step(s.get());
    // Reset before the result is looked at, so the statement can be used again even when an error
    // is raised; rc already holds the outcome.
    s.Reset();
    if (rc != SQLITE_DONE) {
      if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
        Raise(errDuplicateKey,
              "The record would give table '" + table->name + "' a second record with the same key in a unique index.");
      }
      RaiseSqlite(Conn(), rc, "Writing a record of '" + table->name + "'");
    }
  };
  auto sqlFor = [&](std::size_t rowCount) {
    std::string sql = "INSERT INTO " + db->Ref(table->name) + " (" + columns + ") VALUES ";
    for (std::size_t r = 0; r < rowCount; ++r) {
      sql += r ? ", (" : "(";
      for (std::size_t i = 0; i < n; ++i) sql += (i ? ", ?" : "?") + std::to_string(r * n + i + 1);
      sql += ")";
    }
    return sql;
  };
  std::size_t done = 0;
  // Only a full batch has a statement of its own. A smaller rest goes in row by row through the
  // single insert, as each other size would need another statement text.
  if (rows == kHeldRows) {
    write(Prepared(insertHeld, [&] { return sqlFor(kHeldRows); }), 0, kHeldRows);
    done = kHeldRows;
  }
  for (; done < rows; ++done) write(Prepared(insert, [&] { return sqlFor(1); }), done, 1);
}

void DatabaseState::WriteHeldRows() {
  // Each record set takes its own rows off the total as it starts, so if one raises, those after
  // it are still held and counted.
  for (RecordsetState* rs : recordsets) {
    if (rs->heldRows > 0) rs->WriteHeld();
  }
}

void Core::WriteHeld() {
  for (auto& st : states) st->WriteHeld();
}

// For Rollback: the rows are forgotten, while the prepared statements and storage stay for later
// additions.
void Core::DropHeld() {
  for (auto& st : states) {
    for (RecordsetState* rs : st->recordsets) rs->heldRows = 0;
    st->heldRows = 0;
  }
}

void Core::ForgetPositions() {
  // Makes Fresh and TopValid fail for every record set of the engine. Positions and values stay,
  // so a later MoveNext finds its way from the current record by its place in the order.
  ++epoch;
  for (auto& st : states) {
    for (RecordsetState* rs : st->recordsets) rs->ResetLive();
  }
}

// The record sets stay listed: Detach would change the list being walked. Their handles may live
// on, but their next use raises errObjectClosed.
void DatabaseState::CloseRecordsets() {
  for (RecordsetState* rs : recordsets) {
    rs->Finalize();
    rs->closed = true;
  }
}

// Builds the whole list aside and puts it in place at the end, so a raise on the way leaves the
// tables known before.
void DatabaseState::LoadMetadata() {
  sqlite3* conn = core->db;
  std::vector<std::shared_ptr<TableMeta>> loaded;
  auto find = [&](const std::string& t) -> std::shared_ptr<TableMeta> {
    for (auto& m : loaded) {
      if (SameName(m->name, t)) return m;
    }
    return nullptr;
  };
  auto text = [](sqlite3_stmt* s, int c) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    return std::string(p ? p : "");
  };
  auto damaged = [&]() -> void {
    Raise(errDamaged, "'" + name + "' is damaged: its record of the tables is unreadable.");
  };
  {
    Stmt s;
    try {
      // RecordColumn adds a table's columns in order, so the order of rowid is the order of its
      // fields. A file without these tables fails to prepare and is reported as damaged or
      // foreign.
      s = Stmt(conn, "SELECT TableName, ColumnName, Type, Size, Required, AllowZeroLength FROM " + Quote(schema) +
                         ".MSysColumns ORDER BY rowid");
    } catch (const EngineError&) {
      Raise(errDamaged, "'" + name + "' is damaged or is not a database of this engine.");
    }
    while (s.Step("Reading the tables of", name) == SQLITE_ROW) {
      std::string t = text(s.get(), 0);
      FieldDef f;
      f.Name = text(s.get(), 1);
      f.Type = sqlite3_column_int(s.get(), 2);
      f.Size = sqlite3_column_int(s.get(), 3);
      f.Required = sqlite3_column_int(s.get(), 4) != 0;
      f.AllowZeroLength = sqlite3_column_int(s.get(), 5) != 0;
      // Names become identifiers of the statements built here: they must be names the engine could have made.
      if (!IsValidName(t) || !IsValidName(f.Name) || IsRowidName(f.Name) || !IsKnownType(f.Type)) damaged();
      auto m = find(t);
      if (!m) {
        m = std::make_shared<TableMeta>();
        m->name = t;
        loaded.push_back(m);
      }
      std::string folded = Fold(f.Name);
      // A column defined twice spoils only its own table: the reason is kept for OpenTable to
      // raise, and the other tables stay usable.
      if (m->byFolded.count(folded)) {
        m->damage = "The column '" + f.Name + "' of table '" + t + "' is defined twice.";
        continue;
      }
      m->byFolded[folded] = static_cast<int>(m->fields.size());
      m->fields.push_back(std::move(f));
    }
  }
  {
    Stmt s;
    try {
      s = Stmt(conn, "SELECT TableName, IndexName, ColumnName, IsPrimary FROM " + Quote(schema) +
                         ".MSysIndexes ORDER BY TableName, IndexName, Position");
    } catch (const EngineError&) {
      Raise(errDamaged, "'" + name + "' is damaged or is not a database of this engine.");
    }
    while (s.Step("Reading the indexes of", name) == SQLITE_ROW) {
      auto m = find(text(s.get(), 0));
      if (!m) damaged();
      std::string index = text(s.get(), 1);
      int ordinal = m->Ordinal(text(s.get(), 2));
      if (ordinal < 0) damaged();
      // The rows come sorted by table, index and position, so a new index name starts a new index
      // and the columns join it in key order. The primary mark is taken from the first row of
      // each.
      if (m->indexes.empty() || !SameName(m->indexes.back().name, index)) {
        m->indexes.push_back(IndexMeta{index, {}, sqlite3_column_int(s.get(), 3) != 0});
      }
      m->indexes.back().columns.push_back(ordinal);
    }
  }
  tables = std::move(loaded);
}

void Core::ReleaseClosed() {
  // Nothing is released while a transaction is pending, since it may have changes in a file
  // already closed; CommitTrans and Rollback call again once they have lowered the level.
  if (transLevel > 0) return;
  for (auto it = states.begin(); it != states.end();) {
    auto& st = *it;
    // SQLite cannot detach the main schema, so the first file stays on the connection without
    // openings until no database is open at all. OpenFile may find it in that state and use it
    // again.
    if (!st->Open() && st->schema != "main") {
      st->CloseRecordsets();
      Exec("DETACH DATABASE " + Quote(st->schema), "Closing '" + st->name + "'");
      it = states.erase(it);
    } else {
      ++it;
    }
  }
  bool anyOpen = std::any_of(states.begin(), states.end(), [](const auto& st) { return st->Open(); });
  if (!anyOpen && db) {
    for (auto& st : states) st->CloseRecordsets();
    states.clear();
    sqlite3_close_v2(db);
    db = nullptr;
    attachCounter = 0;
  }
}

}  // namespace detail

using detail::Core;
using detail::DatabaseState;
using detail::Fold;
using detail::Quote;
using detail::Raise;
using detail::RecordsetState;
using detail::SameName;
using detail::Stmt;

// The limit of 64 is in characters, and an empty name or a leading blank is refused. Quotes and
// blanks inside are allowed, which Quote takes care of. The MSys prefix is not looked at here but
// in CreateTable.
bool IsValidName(std::string_view name) {
  if (name.empty() || detail::CharCount(name) > 64 || name.front() == ' ') return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '.' || c == '!' || c == '`' || c == '[' || c == ']') return false;
  }
  return true;
}

namespace detail {

void Opening::Close() {
  if (closed) return;
  // Set before the work is done, so that a raise below is not followed by a second count down from
  // the destructor.
  closed = true;
  if (--state->opens == 0) {
    // Order matters: closing the record sets discards what is still held, and a file can be
    // detached only after its statements are finalized.
    state->WriteHeld();
    state->CloseRecordsets();
    state->core->ReleaseClosed();
  }
}

Opening::~Opening() {
  try {
    Close();
  } catch (const EngineError&) {
    // A detach that fails leaves the file attached until the engine ends; nothing is lost by it.
  }
}

namespace {

[[noreturn]] void RaiseInUse(const std::string& name) {
  Raise(errInUse, "The database '" + name + "' is in use by another program.");
}
[[noreturn]] void RaiseDamaged(const std::string& name) {
  Raise(errDamaged, "'" + name + "' is damaged or is not a database file.");
}

void ConfigureSchema(Core& core, const std::string& schema, const std::string& name) {
  // Reading the schema is the first touch of the file: a hot journal is rolled back here, and a lock held by
  // another program or a file that is no database shows here.
  {
    // Prepared by hand because Stmt would already raise with numbers of its own; here a lock has
    // to become errInUse and anything else a damaged file.
    sqlite3_stmt* s = nullptr;
    std::string sql = "SELECT count(*) FROM " + Quote(schema) + ".sqlite_master";
    int rc = sqlite3_prepare_v2(core.db, sql.c_str(), -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW) {
      if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) RaiseInUse(name);
      RaiseDamaged(name);
    }
  }
  Stmt mode(core.db, "PRAGMA " + Quote(schema) + ".journal_mode");
  if (mode.Step("Reading the journal mode") == SQLITE_ROW) {
    std::string m = Fold(reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)));
    // The query must be over before the mode is changed, as SQLite does not change the journal
    // mode under a running statement.
    mode.Reset();
    // Only rollback journals commit several files atomically.
    if (m != "delete" && m != "truncate") core.Exec("PRAGMA " + Quote(schema) + ".journal_mode=DELETE", "Opening");
  }
  // Each schema has its own setting, so this is repeated for each attached file.
  core.Exec("PRAGMA " + Quote(schema) + ".synchronous=FULL", "Opening");
}

// The application id and both tables go in as one transaction, so the file never shows only some
// of them. OpenFile has made sure that no transaction is pending, which BEGIN needs.
void MakeEngineTables(Core& core, const std::string& schema, const std::string& name) {
  const std::string q = Quote(schema);
  core.Exec("BEGIN; PRAGMA " + q + ".application_id=" + std::to_string(kApplicationId) + "; CREATE TABLE " + q +
                ".MSysColumns(TableName TEXT NOT NULL, Ordinal INTEGER NOT NULL, ColumnName TEXT NOT NULL, "
                "Type INTEGER NOT NULL, Size INTEGER NOT NULL, Required INTEGER NOT NULL, "
                "AllowZeroLength INTEGER NOT NULL, PRIMARY KEY(TableName, Ordinal)); CREATE TABLE " +
                q +
                ".MSysIndexes(TableName TEXT NOT NULL, IndexName TEXT NOT NULL, StoredName TEXT NOT NULL, "
                "Position INTEGER NOT NULL, ColumnName TEXT NOT NULL, IsPrimary INTEGER NOT NULL, "
                "PRIMARY KEY(TableName, IndexName, Position)); COMMIT",
            "Making '" + name + "'");
}

}  // namespace

std::shared_ptr<Opening> OpenFile(const std::shared_ptr<Core>& core, const std::filesystem::path& host,
                                  const std::string& name, bool create) {
  Core& c = *core;
  struct stat st {};
  // An existing file is refused for creating and required for opening, and a new one needs its
  // folder to be there already.
  bool exists = ::stat(host.c_str(), &st) == 0;
  if (create) {
    if (exists) Raise(errDatabaseExists, "The database '" + name + "' already exists.");
    struct stat dir {};
    if (::stat(host.parent_path().c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      Raise(errFileNotFound, "The folder of the database '" + name + "' was not found.");
    }
  } else {
    if (!exists || !S_ISREG(st.st_mode)) Raise(errFileNotFound, "The database file '" + name + "' was not found.");
    // SQLite is never handed a file that does not start as one of its databases (it would take an empty file
    // for an empty database).
    auto header = ReadHeader(host);
    if (!header) Raise(errInUse, "The database '" + name + "' cannot be read.");
    if (!HasMagic(*header)) RaiseDamaged(name);
    FileIdentity id{st.st_dev, st.st_ino};
    for (auto& s : c.states) {
      // A file already on the connection, under whatever path, shares its state instead of being
      // attached twice; each opening is only counted. A state left without openings has its tables
      // read again, since the file may have changed in the meantime.
      if (s->identity == id) {
        if (!s->Open()) s->LoadMetadata();
        ++s->opens;
        auto opening = std::make_shared<Opening>();
        opening->state = s;
        return opening;
      }
    }
  }
  // Stands after the search above, so a database that is already known can be opened again inside
  // a transaction.
  if (c.transLevel > 0) Raise(errEngineReserved, "A database cannot be opened while a transaction is pending.");

  const std::string uri = UriFor(host, create);
  const bool fresh = c.db == nullptr;
  std::string schema = "main";
  if (fresh) {
    int rc = sqlite3_open_v2(uri.c_str(), &c.db,
                             SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_URI |
                                 SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    if (rc != SQLITE_OK) {
      // sqlite3_open_v2 may hand out a connection even when it fails, and it has to be closed all
      // the same.
      sqlite3_close_v2(c.db);
      c.db = nullptr;
      Raise(errFileNotFound, "The database file '" + name + "' could not be opened.");
    }
    sqlite3_busy_timeout(c.db, kBusyTimeoutMs);
  } else {
    schema = "db" + std::to_string(++c.attachCounter);
    // The URI is bound as a value, so it needs no quoting. Its mode is honoured because the
    // connection was opened with SQLITE_OPEN_URI.
    Stmt attach(c.db, "ATTACH DATABASE ?1 AS " + Quote(schema));
    Variant file(uri);
    attach.Bind(1, file);
    int rc = sqlite3_step(attach.get());
    if (rc != SQLITE_DONE) {
      int primary = rc & 0xFF;
      if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) RaiseInUse(name);
      if (primary == SQLITE_CANTOPEN) Raise(errFileNotFound, "The database file '" + name + "' could not be opened.");
      RaiseDamaged(name);
    }
  }
  auto state = std::make_shared<DatabaseState>();
  state->core = core;
  state->name = name;
  state->schema = schema;
  try {
    ConfigureSchema(c, schema, name);
    if (create) MakeEngineTables(c, schema, name);
    // The header is read again only now: the first touch in ConfigureSchema may have rolled back a
    // journal and changed it, and a new file had no header before.
    auto header = ReadHeader(host);
    if (!header || !IsWholeDatabase(*header)) {
      Raise(errDamaged, "'" + name + "' is damaged or is not a database of this engine.");
    }
    struct stat now {};
    // Taken here because a file being created had no inode at the start.
    if (::stat(host.c_str(), &now) == 0) state->identity = {now.st_dev, now.st_ino};
    state->LoadMetadata();
  } catch (...) {
    // Undoes what this call added, the connection or the attached schema. The state is not yet in
    // the engine's list, so no later opening can find it. The detach goes straight to SQLite so
    // that a failure there does not replace the error being passed on.
    if (fresh) {
      sqlite3_close_v2(c.db);
      c.db = nullptr;
    } else {
      char* err = nullptr;
      sqlite3_exec(c.db, ("DETACH DATABASE " + Quote(schema)).c_str(), nullptr, nullptr, &err);
      sqlite3_free(err);
    }
    throw;
  }
  state->opens = 1;
  c.states.push_back(state);
  auto opening = std::make_shared<Opening>();
  opening->state = state;
  return opening;
}

}  // namespace detail

// ---- DBEngine ----

DBEngine::DBEngine() : core_(std::make_shared<Core>()) {}
// Keeps only a pointer: the machine must live for as long as Windows paths are opened or created
// through the engine.
DBEngine::DBEngine(kernel::Machine& machine) : core_(std::make_shared<Core>()) { core_->machine = &machine; }
DBEngine::~DBEngine() = default;

namespace {

// An engine made without a machine can open host paths only. For a new database the parent folder
// must resolve, for an existing one the file itself.
std::filesystem::path HostFor(Core& core, std::string_view windowsPath, bool create) {
  if (!core.machine) Raise(errFileNotFound, "No machine resolves the path '" + std::string(windowsPath) + "'.");
  auto r = core.machine->Resolve(windowsPath, create ? kernel::Existence::ParentExists : kernel::Existence::Existing);
  if (!r.ok()) Raise(errFileNotFound, "The database file '" + std::string(windowsPath) + "' was not found.");
  return r.host;
}

}  // namespace

Database DBEngine::OpenDatabase(std::string_view windowsPath) {
  return Database(detail::OpenFile(core_, HostFor(*core_, windowsPath, false), std::string(windowsPath), false));
}
Database DBEngine::OpenHostDatabase(const std::filesystem::path& hostPath) {
  return Database(detail::OpenFile(core_, hostPath, hostPath.string(), false));
}
Database DBEngine::CreateDatabase(std::string_view windowsPath) {
  return Database(detail::OpenFile(core_, HostFor(*core_, windowsPath, true), std::string(windowsPath), true));
}
Database DBEngine::CreateHostDatabase(const std::filesystem::path& hostPath) {
  return Database(detail::OpenFile(core_, hostPath, hostPath.string(), true));
}

void DBEngine::BeginTrans() {
  Core& c = *core_;
  if (!c.db) Raise(errObjectClosed, "No database is open.");
  if (c.transLevel >= detail::kMaxTransactionLevels) {
    Raise(3003, "No more transactions can be started: five are nested already.");
  }
  // Held additions belong to the transaction they were made in, not to the one about to begin.
  c.WriteHeld();
  // At level 0 this is BEGIN, at level 1 SAVEPOINT t1, at level 4 SAVEPOINT t4. The counters move
  // only after it succeeds.
  c.Exec(c.transLevel == 0 ? std::string("BEGIN") : "SAVEPOINT t" + std::to_string(c.transLevel), "BeginTrans");
  // Only the outermost BEGIN counts, so a top key learned before a nested level stays valid within
  // it.
  if (c.transLevel == 0) ++c.transactions;
  ++c.transLevel;
}

void DBEngine::CommitTrans() {
  Core& c = *core_;
  if (c.transLevel == 0) Raise(errNoTransaction, "CommitTrans without BeginTrans.");
  c.WriteHeld();
  // The failure is raised once and the level stays as it was, so the transaction is still open and
  // the caller can roll it back.
  if (c.heldFailure != 0) {
    const int number = c.heldFailure;
    c.heldFailure = 0;
    Raise(number, c.heldFailureText);
  }
  // Level 1 commits for good; level 3 releases t2, which hands its changes to the level around it.
  c.Exec(c.transLevel == 1 ? std::string("COMMIT") : "RELEASE t" + std::to_string(c.transLevel - 1), "CommitTrans");
  --c.transLevel;
  c.ReleaseClosed();
}

void DBEngine::Rollback() {
  Core& c = *core_;
  if (c.transLevel == 0) Raise(errNoTransaction, "Rollback without BeginTrans.");
  // Only additions of the innermost level can be held here, since BeginTrans writes out those made
  // before it.
  c.DropHeld();
  c.heldFailure = 0;
  // Done before the rollback, so no scan is running over records that are about to change back,
  // and known top keys are no longer used.
  c.ForgetPositions();
  if (c.transLevel == 1) {
    c.Exec("ROLLBACK", "Rollback");
  } else {
    std::string sp = "t" + std::to_string(c.transLevel - 1);
    // Rolling back to a savepoint leaves it standing, so it is released as well; otherwise
    // SQLite's nesting and transLevel would drift apart.
    c.Exec("ROLLBACK TO " + sp + "; RELEASE " + sp, "Rollback");
  }
  --c.transLevel;
  // Columns appended inside the transaction went with it.
  for (auto& st : c.states) {
    if (st->Open()) st->LoadMetadata();
  }
  c.ReleaseClosed();
}

int DBEngine::TransactionLevel() const { return core_->transLevel; }

// ---- Database ----

DatabaseState& Database::S() const {
  if (!s_ || s_->closed) Raise(errObjectClosed, "The database is closed.");
  return *s_->state;
}

const std::string& Database::Name() const { return S().name; }

void Database::Close() {
  if (s_) s_->Close();
}

std::vector<std::string> Database::TableNames() const {
  std::vector<std::string> names;
  for (const auto& t : S().tables) names.push_back(t->name);
  return names;
}

Recordset Database::OpenTable(std::string_view table) {
  DatabaseState& db = S();
  auto meta = db.Find(table);
  if (!meta) Raise(errNoSuchTable, "There is no table '" + std::string(table) + "' in the database.");
  if (!meta->damage.empty()) Raise(errColumnDefinedTwice, meta->damage);
  auto rs = std::make_shared<RecordsetState>();
  rs->opening = s_;
  rs->db = s_->state;
  rs->table = meta;
  rs->generation = db.Generation(meta->name);
  rs->values.resize(meta->fields.size());
  for (std::size_t i = 0; i < meta->fields.size(); ++i) {
    if (i) rs->columns += ", ";
    rs->columns += Quote(meta->fields[i].Name);
  }
  // Entered before the first read: if that raises, the destructor takes the record set out of the
  // list again.
  db.recordsets.push_back(rs.get());
  rs->MoveFirst();
  // A scan without a first record means an empty table, which must show as both Bof and Eof.
  // Opening one raises no error, unlike Recordset::MoveFirst.
  if (rs->pos == RecordsetState::Pos::Eof) rs->pos = RecordsetState::Pos::Empty;
  return Recordset(rs);
}

namespace {

// "DELETE * FROM <table>": the table's name, or nothing when the text is not that statement.
std::optional<std::string> ParseDeleteAll(std::string_view text) {
  // A cursor moves over the text once, and each part must follow in turn. "delete * from [My
  // Table];" gives My Table; "DELETE*FROM T" is refused for the missing blanks, and anything after
  // the optional semicolon is refused too. Brackets are needed for names with blanks or
  // semicolons.
  std::size_t i = 0;
  auto blanks = [&] {
    std::size_t start = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i > start;
  };
  auto word = [&](std::string_view w) {
    if (text.size() - i < w.size() || !SameName(text.substr(i, w.size()), w)) return false;
    i += w.size();
    return true;
  };
  blanks();
  if (!word("DELETE") || !blanks() || !word("*") || !blanks() || !word("FROM") || !blanks()) return std::nullopt;
  std::string name;
  if (i < text.size() && text[i] == '[') {
    std::size_t close = text.find(']', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    name = std::string(text.substr(i + 1, close - i - 1));
    i = close + 1;
  } else {
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n' &&
           text[i] != ';') {
      ++i;
    }
    name = std::string(text.substr(start, i - start));
  }
  blanks();
  if (i < text.size() && text[i] == ';') ++i;
  blanks();
  if (i != text.size() || name.empty()) return std::nullopt;
  return name;
}

}  // namespace

void Database::Execute(std::string_view statement, int options) {
  DatabaseState& db = S();
  // Errors are raised with or without dbFailOnError, so the option is accepted but changes
  // nothing.
  if (options != 0 && options != dbFailOnError) {
    Raise(errInvalidArgument, "Execute takes no option but dbFailOnError (128).");
  }
  auto table = ParseDeleteAll(statement);
  if (!table) {
    Raise(errInvalidStatement,
          "The engine runs only the statement DELETE * FROM <table>, not: " + std::string(statement.substr(0, 80)));
  }
  auto meta = db.Find(*table);
  if (!meta) Raise(errNoSuchTable, "There is no table '" + *table + "' in the database.");
  // Held additions go in first so that they are deleted with the rest instead of turning up
  // afterwards.
  db.WriteHeld();
  db.core->BeforeWrite();
  Stmt s(db.core->db, "DELETE FROM " + db.Ref(meta->name));
  s.Step("Deleting the records of", meta->name);
  // Makes scans and top keys of this table stale; the next MoveNext searches again rather than
  // stepping on.
  ++*db.Generation(meta->name);
}

TableDef Database::TableDefs(std::string_view table) {
  auto meta = S().Find(table);
  if (!meta) Raise(errNoSuchColumn, "There is no table '" + std::string(table) + "' in the database.");
  // A TableDef keeps only the name and looks the table up on each use, so it sees columns appended
  // later.
  return TableDef(s_, meta->name);
}

namespace {

// Gives back the column as it will be recorded: a Text of Size 0 becomes 50, other types get Size
// 0, and AllowZeroLength is dropped where there is no text to be empty.
FieldDef CheckedField(const FieldDef& in) {
  FieldDef f = in;
  if (!IsValidName(f.Name) || detail::IsRowidName(f.Name)) {
    Raise(errInvalidName, "'" + f.Name + "' is not a valid column name.");
  }
  if (!detail::IsKnownType(f.Type)) Raise(errInvalidArgument, "The column '" + f.Name + "' has no known type.");
  if (f.Type == dbText) {
    if (f.Size == 0) f.Size = detail::kDefaultTextSize;
    if (f.Size < 1 || f.Size > detail::kMaxTextSize) {
      Raise(errInvalidArgument, "A text column holds 1 to 255 characters, not " + std::to_string(f.Size) + ".");
    }
  } else {
    f.Size = 0;
  }
  if (f.Type != dbText && f.Type != dbMemo) f.AllowZeroLength = false;
  return f;
}

// Writes the engine's own record of a column. It has to share a savepoint or transaction with the
// change to the table itself, or the two could disagree after a failure.
void RecordColumn(detail::DatabaseState& db, const std::string& table, int ordinal, const FieldDef& f) {
  Stmt s(db.core->db, "INSERT INTO " + Quote(db.schema) +
                          ".MSysColumns(TableName, Ordinal, ColumnName, Type, Size, Required, AllowZeroLength) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  Variant t(table), name(f.Name);
  s.Bind(1, t);
  s.Bind(2, Variant(ordinal));
  s.Bind(3, name);
  s.Bind(4, Variant(f.Type));
  s.Bind(5, Variant(f.Size));
  s.Bind(6, Variant(f.Required ? 1 : 0));
  s.Bind(7, Variant(f.AllowZeroLength ? 1 : 0));
  s.Step("Recording the column", f.Name);
}

}  // namespace

void Database::CreateTable(const TableDesign& design) {
  DatabaseState& db = S();
  // Names beginning with MSys in any case are kept for the engine's own tables, so "msysNotes" is
  // refused.
  if (!IsValidName(design.Name) ||
      SameName(design.Name.substr(0, std::min<std::size_t>(4, design.Name.size())), "MSys")) {
    Raise(errInvalidName, "'" + design.Name + "' is not a valid table name.");
  }
  if (db.Find(design.Name)) Raise(3010, "The table '" + design.Name + "' already exists.");
  if (design.Fields.empty()) Raise(errInvalidArgument, "The table '" + design.Name + "' has no columns.");
  std::vector<FieldDef> fields;
  std::vector<std::string> folded;
  for (const auto& f : design.Fields) {
    fields.push_back(CheckedField(f));
    std::string k = Fold(f.Name);
    if (std::find(folded.begin(), folded.end(), k) != folded.end()) {
      Raise(errColumnDefinedTwice, "The column '" + f.Name + "' is defined twice.");
    }
    folded.push_back(k);
  }
  std::string sql = "CREATE TABLE " + db.Ref(design.Name) + " (";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    sql += (i ? ", " : "") + Quote(fields[i].Name) + " " + detail::SqlType(fields[i].Type);
  }
  sql += ")";

  db.WriteHeld();
  db.core->BeforeWrite();
  // Outside a transaction a savepoint serves as one, so the table, its records and its indexes
  // come about together or not at all. Inside one, the steps belong to the caller's transaction.
  const bool own = db.core->transLevel == 0;
  if (own) db.core->Exec("SAVEPOINT maketable", "Making a table");
  try {
    db.core->Exec(sql, "Making the table '" + design.Name + "'");
    for (std::size_t i = 0; i < fields.size(); ++i) RecordColumn(db, design.Name, static_cast<int>(i), fields[i]);
    int counter = 0;
    for (const auto& ix : design.Indexes) {
      if (!IsValidName(ix.Name) || ix.Columns.empty()) Raise(errInvalidName, "'" + ix.Name + "' is not a valid index.");
      // Index names share one namespace in an SQLite schema, so the table's name goes in front:
      // the second index of Orders, named Key, is stored as Orders_Key_1.
      std::string stored = design.Name + "_" + ix.Name + "_" + std::to_string(counter++);
      std::string cols;
      for (std::size_t p = 0; p < ix.Columns.size(); ++p) {
        auto it = std::find(folded.begin(), folded.end(), Fold(ix.Columns[p]));
        if (it == folded.end())
          Raise(errNoSuchColumn, "The index '" + ix.Name + "' names no column '" + ix.Columns[p] + "'.");
        const FieldDef& f = fields[static_cast<std::size_t>(it - folded.begin())];
        cols += (p ? ", " : "") + Quote(f.Name);
        Stmt rec(db.core->db, "INSERT INTO " + Quote(db.schema) +
                                  ".MSysIndexes(TableName, IndexName, StoredName, Position, ColumnName, IsPrimary) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        Variant t(design.Name), n(ix.Name), sn(stored), c(f.Name);
        rec.Bind(1, t);
        rec.Bind(2, n);
        rec.Bind(3, sn);
        rec.Bind(4, Variant(static_cast<int>(p)));
        rec.Bind(5, c);
        rec.Bind(6, Variant(ix.Primary ? 1 : 0));
        rec.Step("Recording the index", ix.Name);
      }
      // All indexes are unique, which is why Update may skip the collision test only for tables
      // with one. The table is named without its schema because SQLite takes that from the index
      // name.
      db.core->Exec("CREATE UNIQUE INDEX " + Quote(db.schema) + "." + Quote(stored) + " ON " + Quote(design.Name) +
                        " (" + cols + ")",
                    "Making the index '" + ix.Name + "'");
    }
    if (own) db.core->Exec("RELEASE maketable", "Making a table");
  } catch (...) {
    if (own) {
      char* err = nullptr;
      sqlite3_exec(db.core->db, "ROLLBACK TO maketable; RELEASE maketable", nullptr, nullptr, &err);
      sqlite3_free(err);
    }
    db.LoadMetadata();
    throw;
  }
  db.LoadMetadata();
}

// ---- TableDef ----

const std::string& TableDef::Name() const { return name_; }

// Nothing is checked here; Append does that when the column is added.
FieldDef TableDef::CreateField(std::string_view name, int type, int size) const {
  FieldDef f;
  f.Name = std::string(name);
  f.Type = type;
  f.Size = size;
  return f;
}

void TableDef::FieldDefs::Append(const FieldDef& field) {
  if (td_->db_->closed) Raise(errObjectClosed, "The database is closed.");
  DatabaseState& db = *td_->db_->state;
  auto meta = db.Find(td_->name_);
  if (!meta) Raise(errNoSuchTable, "There is no table '" + td_->name_ + "' in the database.");
  if (meta->Ordinal(field.Name) >= 0) {
    Raise(errColumnDefinedTwice, "The table '" + meta->name + "' has a column '" + field.Name + "' already.");
  }
  FieldDef f = CheckedField(field);
  // Existing records hold Null in the new column; a Required one could not be satisfied by them.
  if (f.Required) Raise(errInvalidArgument, "A column appended to a table cannot be Required.");
  db.WriteHeld();
  db.core->BeforeWrite();
  const bool own = db.core->transLevel == 0;
  if (own) db.core->Exec("SAVEPOINT addcolumn", "Adding a column");
  try {
    db.core->Exec("ALTER TABLE " + db.Ref(meta->name) + " ADD COLUMN " + Quote(f.Name) + " " + detail::SqlType(f.Type),
                  "Adding the column '" + f.Name + "'");
    // Ordinals count from 0, so the number of columns so far is the place of the new one.
    RecordColumn(db, meta->name, static_cast<int>(meta->fields.size()), f);
    if (own) db.core->Exec("RELEASE addcolumn", "Adding a column");
  } catch (...) {
    if (own) {
      char* err = nullptr;
      sqlite3_exec(db.core->db, "ROLLBACK TO addcolumn; RELEASE addcolumn", nullptr, nullptr, &err);
      sqlite3_free(err);
    }
    throw;
  }
  // Record sets already open keep the TableMeta they were made with and do not show the new
  // column; those opened from now on do.
  db.LoadMetadata();
}

int TableDef::FieldDefs::Count() const {
  auto meta = td_->db_->state->Find(td_->name_);
  return meta ? static_cast<int>(meta->fields.size()) : 0;
}

// The reference points into the loaded metadata, so it should not be kept across a call that loads
// it again, such as Append, CreateTable or Rollback.
const FieldDef& TableDef::FieldDefs::operator[](int i) const {
  auto meta = td_->db_->state->Find(td_->name_);
  if (!meta || i < 0 || i >= static_cast<int>(meta->fields.size())) {
    Raise(errNoSuchColumn, "There is no column " + std::to_string(i) + " in table '" + td_->name_ + "'.");
  }
  return meta->fields[static_cast<std::size_t>(i)];
}

// ---- Recordset ----

RecordsetState& Recordset::S() const {
  if (!s_) Raise(errObjectClosed, "The record set is not open.");
  s_->Check();
  return *s_;
}

const std::string& Recordset::Name() const { return S().table->name; }

void Recordset::Index(std::string_view name) {
  RecordsetState& rs = S();
  const detail::IndexMeta* found = nullptr;
  if (!name.empty()) {
    for (const auto& ix : rs.table->indexes) {
      if (SameName(ix.name, name)) found = &ix;
    }
    if (!found) Raise(errNotAnIndex, "'" + std::string(name) + "' is not an index of table '" + rs.table->name + "'.");
  }
  rs.DropEdit();
  rs.ResetLive();
  // These statements contain the order or key of the old index. The count, insert and update
  // statements do not depend on it and are kept.
  for (Stmt* s : {&rs.scan, &rs.after, &rs.last, &rs.topStmt}) s->Finalize();
  for (Stmt& s : rs.seek) s.Finalize();
  rs.top.known = false;
  rs.index = found;
  rs.indexName = found ? found->name : std::string();
  rs.MoveFirst();
  if (rs.pos == RecordsetState::Pos::Eof) rs.pos = RecordsetState::Pos::Empty;
}

const std::string& Recordset::Index() const { return S().indexName; }

// Finds the first record whose leading index columns equal the keys; fewer keys than columns match
// as a prefix. In a transaction with 100 as the greatest key, a Seek for 101 is answered with no
// match and no SQL, so the additions held back stay held.
void Recordset::Seek(std::string_view comparison, std::span<const Variant> keys) {
  RecordsetState& rs = S();
  if (!rs.index) Raise(errNoCurrentIndex, "Seek needs a current index on table '" + rs.table->name + "'.");
  if (comparison != "=") Raise(errInvalidArgument, "Seek compares with \"=\" only.");
  if (keys.empty() || keys.size() > rs.index->columns.size() || keys.size() >= rs.seek.size()) {
    Raise(errInvalidArgument, "Seek takes 1 to " + std::to_string(rs.index->columns.size()) + " key values.");
  }
  rs.DropEdit();
  rs.ResetLive();
  // Keys of the columns' own types are bound as they are; others are converted first.
  std::array<const Variant*, std::tuple_size_v<decltype(rs.seek)>> bound{};
  // Sized before any address is taken, since growing it later would move the converted keys that
  // bound points to.
  rs.seekKeys.resize(keys.size());
  bool anyNull = false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const FieldDef& f = rs.table->fields[static_cast<std::size_t>(rs.index->columns[i])];
    bound[i] = &keys[i];
    if (!detail::StoredAsIs(f, keys[i])) {
      rs.seekKeys[i] = detail::Convert(f, keys[i]);
      bound[i] = &rs.seekKeys[i];
    }
    anyNull = anyNull || bound[i]->IsNull();
  }
  const bool topValid = rs.TopValid();
  if (anyNull ||  // an index holds no Null: nothing can match
      (topValid && rs.top.ordered && (rs.top.empty || rs.CompareWithTop(keys.size(), bound.data()) > 0))) {
    rs.noMatch = true;
    rs.pos = RecordsetState::Pos::None;
    return;
  }
  // Written only now that the engine must be asked: doing it before the test above would break up
  // each batch between two additions.
  rs.db->WriteHeld();
  Stmt& s = rs.seek[keys.size()];
  if (!s) {
    std::string sql = rs.Select() + " WHERE ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      sql += (i ? " AND " : "") + Quote(rs.table->fields[static_cast<std::size_t>(rs.index->columns[i])].Name) +
             " = ?" + std::to_string(i + 1);
    }
    s = Stmt(rs.Conn(), sql + " ORDER BY " + rs.Order() + " LIMIT 1");
  }
  for (std::size_t i = 0; i < keys.size(); ++i) s.Bind(static_cast<int>(i) + 1, *bound[i]);
  // The statement is not kept running, so a MoveNext after a Seek goes on by the found record's
  // place in the order.
  bool found = rs.StepInto(s, false);
  s.Reset();
  rs.noMatch = !found;
  if (!found) {
    rs.pos = RecordsetState::Pos::None;
    // Nothing found: additions are likely to follow, and the Seeks between them are answered from the top key.
    if (!topValid && rs.db->core->transLevel > 0) rs.LearnTop();
  }
}

bool Recordset::NoMatch() const { return S().noMatch; }
// An empty table is at both ends.
bool Recordset::Bof() const {
  auto p = S().pos;
  return p == RecordsetState::Pos::Bof || p == RecordsetState::Pos::Empty;
}
bool Recordset::Eof() const {
  auto p = S().pos;
  return p == RecordsetState::Pos::Eof || p == RecordsetState::Pos::Empty;
}

void Recordset::MoveFirst() {
  RecordsetState& rs = S();
  rs.DropEdit();
  rs.MoveFirst();
  if (rs.pos != RecordsetState::Pos::On) {
    rs.pos = RecordsetState::Pos::Empty;
    Raise(errNoCurrentRecord, "There is no current record: table '" + rs.table->name + "' is empty.");
  }
}

void Recordset::MoveLast() {
  RecordsetState& rs = S();
  rs.DropEdit();
  rs.db->WriteHeld();
  rs.ResetLive();
  Stmt& s = rs.Prepared(rs.last, [&] { return rs.Select() + " ORDER BY " + rs.Order(true) + " LIMIT 1"; });
  if (!rs.StepInto(s, false)) {
    rs.pos = RecordsetState::Pos::Empty;
    Raise(errNoCurrentRecord, "There is no current record: table '" + rs.table->name + "' is empty.");
  }
}

// Stepping past the last record gives Eof without an error; a further MoveNext raises
// errNoCurrentRecord, as does one after a Seek that found nothing.
void Recordset::MoveNext() {
  RecordsetState& rs = S();
  rs.DropEdit();
  rs.MoveNext();
}

// Counts afresh on each call, held additions included, and leaves the position and any record
// being edited alone.
long Recordset::RecordCount() const {
  RecordsetState& rs = S();
  rs.db->WriteHeld();
  Stmt& s = rs.Prepared(rs.count, [&] { return "SELECT count(*) FROM " + rs.db->Ref(rs.table->name); });
  s.Step("Counting the records of", rs.table->name);
  long n = static_cast<long>(sqlite3_column_int64(s.get(), 0));
  s.Reset();
  return n;
}

// The current record stays where it is, also after Update: an addition does not become the current
// record.
void Recordset::AddNew() {
  RecordsetState& rs = S();
  rs.mode = RecordsetState::Mode::Add;
  // Emptied in place: the texts of the last record leave their storage for the next.
  rs.buffer.resize(rs.table->fields.size());
  for (Variant& v : rs.buffer) v.SetNull();
}

void Recordset::Edit() {
  RecordsetState& rs = S();
  rs.CheckPositioned();
  rs.mode = RecordsetState::Mode::Edit;
  // Works on a copy, so CancelUpdate has nothing to undo in the current record.
  rs.buffer = rs.values;
}

void Recordset::CancelUpdate() {
  RecordsetState& rs = S();
  if (rs.mode == RecordsetState::Mode::None) Raise(errUpdateWithoutEdit, "CancelUpdate without AddNew or Edit.");
  rs.mode = RecordsetState::Mode::None;
}

void Recordset::Update() {
  RecordsetState& rs = S();
  if (rs.mode == RecordsetState::Mode::None) Raise(errUpdateWithoutEdit, "Update without AddNew or Edit.");
  const auto& fields = rs.table->fields;
  // SetValue already refuses a Null for a Required column, but AddNew starts with Null everywhere
  // and a column may not have been set at all.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].Required && rs.buffer[i].IsNull()) {
      Raise(errValueRequired, "The column '" + fields[i].Name + "' needs a value; it cannot be Null.");
    }
  }
  // SQLite's unique indexes accept any number of Nulls, so the rule that a key holds none is kept
  // here.
  for (const auto& ix : rs.table->indexes) {
    for (int c : ix.columns) {
      if (rs.buffer[static_cast<std::size_t>(c)].IsNull()) {
        Raise(errNullInIndex, "The index '" + ix.name + "' of table '" + rs.table->name +
                                  "' cannot hold a Null value in column '" + fields[static_cast<std::size_t>(c)].Name +
                                  "'.");
      }
    }
  }
  // The key of an addition, and whether it lies past the greatest key of the table's one unique index: then it
  // cannot collide, and the record is held back to be written with the next ones in one statement.
  std::array<const Variant*, 16> key{};
  std::size_t keyCount = 0;
  bool pastTop = false;
  // An edit leaves keyCount at 0, as does an addition without a current index or a valid top key.
  // The pointers lead into the buffer, which must stay in place until the top key is copied from
  // it below.
  if (rs.mode == RecordsetState::Mode::Add && rs.index && rs.index->columns.size() <= key.size() && rs.TopValid()) {
    keyCount = rs.index->columns.size();
    for (std::size_t i = 0; i < keyCount; ++i) key[i] = &rs.buffer[static_cast<std::size_t>(rs.index->columns[i])];
    pastTop = rs.top.empty || (rs.top.ordered && rs.CompareWithTop(keyCount, key.data()) > 0);
  }
  const int n = static_cast<int>(fields.size());
  // With a second unique index the record could still collide there, so it is written at once and
  // the engine decides.
  if (pastTop && rs.table->indexes.size() == 1) {
    const auto cols = static_cast<std::size_t>(n);
    rs.held.resize(detail::kHeldRows * cols);
    for (std::size_t i = 0; i < cols; ++i) rs.held[rs.heldRows * cols + i] = rs.buffer[i];
    ++rs.heldRows;
    ++rs.db->heldRows;
  } else {
    rs.db->WriteHeld();
    rs.db->core->BeforeWrite();
    Stmt* s;
    if (rs.mode == RecordsetState::Mode::Add) {
      s = &rs.Prepared(rs.insert, [&] {
        std::string params;
        for (int i = 1; i <= n; ++i) params += (i > 1 ? ", ?" : "?") + std::to_string(i);
        return "INSERT INTO " + rs.db->Ref(rs.table->name) + " (" + rs.columns + ") VALUES (" + params + ")";
      });
    } else {
      s = &rs.Prepared(rs.update, [&] {
        std::string sets;
        for (int i = 0; i < n; ++i) {
          sets += (i ? ", " : "") + Quote(fields[static_cast<std::size_t>(i)].Name) + " = ?" + std::to_string(i + 1);
        }
        return "UPDATE " + rs.db->Ref(rs.table->name) + " SET " + sets + " WHERE rowid = ?" + std::to_string(n + 1);
      });
      // The row number takes the parameter after the last column, so the columns keep the numbers
      // 1 to n in both statements.
      s->Bind(n + 1, Variant(rs.rowid));
    }
    for (int i = 0; i < n; ++i) s->Bind(i + 1, rs.buffer[static_cast<std::size_t>(i)]);
    // Stepped directly to give a collision its own message. As the raise comes before the mode is
    // cleared, the buffer stays and can be corrected and updated again.
    int rc = sqlite3_step(s->get());
    s->Reset();
    if (rc != SQLITE_DONE) {
      if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
        Raise(errDuplicateKey, "The record would give table '" + rs.table->name +
                                   "' a second record with the same key in a unique index.");
      }
      detail::RaiseSqlite(rs.Conn(), rc, "Writing a record of '" + rs.table->name + "'");
    }
  }
  // Traced with 100 as the top key: adding 101 is past it, so the record is held and 101 becomes
  // the top. Adding 50 then is not, so the held record is written first, 50 after it, and the top
  // stays 101.
  const bool keepTop = keyCount > 0;
  ++*rs.generation;
  if (keepTop) {
    // The one change since the top key was read is this record: it may be the new top.
    if (pastTop) {
      for (std::size_t i = 0; i < keyCount; ++i) rs.top.key[i] = *key[i];
      rs.top.empty = false;
    }
    // Without the new stamp, the count just raised for this very record would make the top key
    // stale and the next Seek would ask the engine again.
    rs.top.generation = *rs.generation;
  }
  if (rs.heldRows == detail::kHeldRows) rs.WriteHeld();
  // The edited record becomes the current one under the same row number. If its key changed,
  // MoveNext goes on from the new place, since the raised generation rules out the old scan.
  if (rs.mode == RecordsetState::Mode::Edit) rs.values = std::move(rs.buffer);
  rs.mode = RecordsetState::Mode::None;
}

Field Recordset::Fields(std::string_view name) const {
  RecordsetState& rs = S();
  int ordinal = rs.table->Ordinal(name);
  if (ordinal < 0) {
    Raise(errNoSuchColumn, "There is no column '" + std::string(name) + "' in table '" + rs.table->name + "'.");
  }
  // The Field holds a plain pointer to the record set's state and is usable only while a Recordset
  // keeps that alive.
  return Field(s_.get(), ordinal);
}

Field Recordset::Fields(int ordinal) const {
  RecordsetState& rs = S();
  if (ordinal < 0 || ordinal >= static_cast<int>(rs.table->fields.size())) {
    Raise(errNoSuchColumn, "There is no column " + std::to_string(ordinal) + " in table '" + rs.table->name + "'.");
  }
  return Field(s_.get(), ordinal);
}

int Recordset::FieldCount() const { return static_cast<int>(S().table->fields.size()); }

void Recordset::Close() {
  if (!s_ || s_->closed) return;
  // Must come before Finalize, which discards what is still held. If writing raises, the record
  // set stays open with nothing held, and Close can be called again.
  if (s_->heldRows > 0) s_->WriteHeld();
  s_->Finalize();
  s_->closed = true;
  s_->Detach();
}

// ---- Field ----

namespace {
// The check comes first on each access, so a Field kept after its record set was closed raises an
// error.
const FieldDef& Def(detail::RecordsetState* rs, int ordinal) {
  rs->Check();
  return rs->table->fields[static_cast<std::size_t>(ordinal)];
}
}  // namespace

const std::string& Field::Name() const { return Def(rs_, ordinal_).Name; }
int Field::Type() const { return Def(rs_, ordinal_).Type; }
int Field::Size() const { return Def(rs_, ordinal_).Size; }
bool Field::Required() const { return Def(rs_, ordinal_).Required; }
bool Field::AllowZeroLength() const { return Def(rs_, ordinal_).AllowZeroLength; }

// During AddNew or Edit the pending values are shown, so what was just set can be read back. The
// reference leads into the record set's storage and its content changes with the next move or
// edit.
const Variant& Field::Value() const {
  rs_->Check();
  if (rs_->mode != RecordsetState::Mode::None) return rs_->buffer[static_cast<std::size_t>(ordinal_)];
  rs_->CheckPositioned();
  return rs_->values[static_cast<std::size_t>(ordinal_)];
}

// The value is converted and checked as it is set, so an error names its column here and not only
// at Update; a refused value leaves the earlier one in the buffer.
void Field::SetValue(const Variant& v) {
  const FieldDef& f = Def(rs_, ordinal_);
  if (rs_->mode == RecordsetState::Mode::None) {
    Raise(errUpdateWithoutEdit, "The column '" + f.Name + "' can be written only after AddNew or Edit.");
  }
  detail::CoerceInto(f, v, rs_->buffer[static_cast<std::size_t>(ordinal_)]);
}

}  // namespace platform::dao
