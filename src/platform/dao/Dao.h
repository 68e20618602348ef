// The database engine's data access objects, over SQLite.
//
// An engine (DBEngine) opens database files by their Windows paths through the machine (or, for host tools, by
// host paths). Every database an engine opens lives on one SQLite connection: the first file is its main database,
// every further one is attached to it. That is what makes BeginTrans ... CommitTrans one transaction across all
// open files: SQLite commits several attached files in rollback-journal mode through a super-journal, so a process
// killed at any point of the commit leaves every file with all of the transaction's changes or with none. Journals
// are always DELETE mode; WAL, which is not atomic across files, is switched off when a file comes in that mode.
//
// What the engine keeps of a table lives in the database file itself, in two tables of its own (MSysColumns and
// MSysIndexes): each column's type, size, Required and AllowZeroLength, and each index's columns, so that a file
// made by one program carries its rules to the next. The layer enforces them on every value written (type, size,
// Required, zero-length texts, unique indexes) and raises an EngineError with the engine's number. Texts compare
// without regard to (ASCII) case, in indexes as in Seek.
//
// SQL is never taken from outside: every statement is built here from names checked against the engine's naming
// rules and quoted as identifiers, and every value is a bound parameter. The one statement text accepted from a
// caller is "DELETE * FROM <table>", parsed here and run as a prepared statement on a table the database has.
//
// Record sets are table-type: they read a stored table in the order of their current index (or in the order
// records were added, without one), stepping one prepared statement through the table so that memory stays flat
// in its size. Handles (Database, Recordset, Field) are cheap to copy; a Field belongs to its record set and must
// not outlive it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dao/Variant.h"

namespace platform::kernel {
class Machine;
}

namespace platform::dao {

// Column types, by the engine's numbers.
enum FieldType : int {
  dbBoolean = 1,
  dbByte = 2,
  dbInteger = 3,  // 16 bits
  dbLong = 4,     // 32 bits
  dbCurrency = 5,
  dbSingle = 6,
  dbDouble = 7,
  dbDate = 8,
  dbText = 10,  // up to 255 characters
  dbMemo = 12,  // long text
};

// Execute's option: fail on error (every error fails here; other options are refused).
inline constexpr int dbFailOnError = 128;

// The engine's error numbers that this layer raises.
enum EngineErrorNumber : int {
  errEngineReserved = 3000,
  errInvalidArgument = 3001,
  errNoSuchTable = 3011,
  errNotAnIndex = 3015,
  errNoCurrentIndex = 3019,
  errUpdateWithoutEdit = 3020,
  errNoCurrentRecord = 3021,
  errDuplicateKey = 3022,
  errFileNotFound = 3024,
  errDiskFull = 3026,
  errReadOnly = 3027,
  errNoTransaction = 3034,
  errDiskIO = 3043,
  errDamaged = 3049,
  errNullInIndex = 3058,
  errInvalidName = 3125,
  errInvalidStatement = 3129,
  errColumnDefinedTwice = 3191,
  errInUse = 3196,
  errDatabaseExists = 3204,
  errLocked = 3260,
  errNoSuchColumn = 3265,
  errValueRequired = 3314,
  errZeroLengthNotAllowed = 3315,
  errNumericOverflow = 3349,
  errObjectClosed = 3420,
  errTypeMismatch = 3421,
  errTextTooLong = 3163,
};

// A failing engine operation: the engine's error number and a plain text saying what went wrong.
class EngineError : public std::runtime_error {
 public:
  EngineError(int number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}
  int Number() const noexcept { return number_; }
  const std::string& Description() const noexcept { return description_; }

 private:
  int number_;
  std::string description_;
};

// A column as it is defined, or about to be appended.
struct FieldDef {
  std::string Name;
  int Type = dbText;
  int Size = 0;  // characters of a text column (0: 50); fixed by the type otherwise
  bool Required = false;
  bool AllowZeroLength = false;
};

// A unique index; a primary one also refuses Null. Every index column holds a value (Null is refused as well).
struct IndexDef {
  std::string Name;
  std::vector<std::string> Columns;
  bool Primary = false;
};

struct TableDesign {
  std::string Name;
  std::vector<FieldDef> Fields;
  std::vector<IndexDef> Indexes;
};

namespace detail {
struct Core;
struct DatabaseState;
struct Opening;
struct RecordsetState;
}  // namespace detail

class Recordset;

// One column of a record set: reads and writes the current record's value (the edit buffer's during AddNew and
// Edit). Assigning one Field to another copies the value, as the objects' own code reads.
class Field {
 public:
  const std::string& Name() const;
  int Type() const;
  int Size() const;
  bool Required() const;
  bool AllowZeroLength() const;

  // Valid until the record set moves or changes the record.
  const Variant& Value() const;
  // Converts the value to the column's type and checks it against the column's rules (errors 3421, 3349, 3163,
  // 3315, 3314); needs AddNew or Edit (3020).
  void SetValue(const Variant& v);

  Field& operator=(const Variant& v) {
    SetValue(v);
    return *this;
  }
  Field& operator=(const Field& other) {
    if (this != &other) SetValue(other.Value());
    return *this;
  }
  Field(const Field&) = default;

 private:
  friend class Recordset;
  Field(detail::RecordsetState* rs, int ordinal) : rs_(rs), ordinal_(ordinal) {}
  detail::RecordsetState* rs_;
  int ordinal_;
};

class Recordset {
 public:
  Recordset() = default;

  const std::string& Name() const;

  // The current index: "" for none (records in the order they were added). Setting one moves to its first record;
  // an index the table does not have is error 3015.
  void Index(std::string_view name);
  const std::string& Index() const;

  // Seek "=" with 1 to as many key values as the current index has columns, in its column order: positions on the
  // first matching record in index order, or sets NoMatch and leaves no current record.
  void Seek(std::string_view comparison, std::span<const Variant> keys);
  void Seek(std::string_view comparison, std::initializer_list<Variant> keys) {
    Seek(comparison, std::span<const Variant>(keys.begin(), keys.size()));
  }
  bool NoMatch() const;

  // Before the first / after the last record; both for an empty table.
  bool Bof() const;
  bool Eof() const;
  void MoveFirst();
  void MoveLast();
  void MoveNext();
  // The number of records in the table (exact at any time).
  long RecordCount() const;

  // AddNew ... Update appends a record (the current record stays what it was); Edit ... Update rewrites the current
  // one. Moving, seeking or CancelUpdate drops a pending edit. Inside a transaction, an addition whose key lies past
  // every key of the table's one unique index (known from an earlier Seek of this record set) cannot collide, and
  // is held back to be written with the next ones in one statement: whatever reads or changes the file writes it
  // first, so no reader can tell, except that a disk failure on its write is raised there (at the latest by
  // CommitTrans) instead of here.
  void AddNew();
  void Edit();
  void Update();
  void CancelUpdate();

  // By name (without regard to case; 3265 when there is none) or by position.
  Field Fields(std::string_view name) const;
  Field Fields(int ordinal) const;
  int FieldCount() const;

  void Close();

 private:
  friend class Database;
  explicit Recordset(std::shared_ptr<detail::RecordsetState> s) : s_(std::move(s)) {}
  detail::RecordsetState& S() const;
  std::shared_ptr<detail::RecordsetState> s_;
};

class Database;

// The columns of a stored table, and the one change to them the engine offers: appending a column.
class TableDef {
 public:
  const std::string& Name() const;
  // A new column, not yet part of the table: set its Size and AllowZeroLength, then Fields().Append it.
  FieldDef CreateField(std::string_view name, int type, int size = 0) const;

  class FieldDefs {
   public:
    // Adds the column to the stored table (inside the current transaction, if any); existing records hold Null in
    // it. A column of that name already there is error 3191.
    void Append(const FieldDef& field);
    int Count() const;
    const FieldDef& operator[](int i) const;

   private:
    friend class TableDef;
    explicit FieldDefs(TableDef* td) : td_(td) {}
    TableDef* td_;
  };
  FieldDefs Fields() { return FieldDefs(this); }

 private:
  friend class Database;
  TableDef(std::shared_ptr<detail::Opening> db, std::string name) : db_(std::move(db)), name_(std::move(name)) {}
  std::shared_ptr<detail::Opening> db_;
  std::string name_;
};

class Database {
 public:
  Database() = default;

  // The path it was opened by.
  const std::string& Name() const;

  // A table-type record set on a stored table (3011 when there is none), positioned on its first record.
  Recordset OpenTable(std::string_view table);

  // The one statement form "DELETE * FROM <table>" (keywords in any case, the name bare or in brackets), with
  // option 0 or dbFailOnError; any other text is error 3129.
  void Execute(std::string_view statement, int options = 0);

  // The definition of a stored table (3265 when there is none).
  TableDef TableDefs(std::string_view table);
  // The names of the stored tables, in the order they were made.
  std::vector<std::string> TableNames() const;

  // Makes a table with its columns and indexes (a host tool's operation: the installer only appends columns).
  void CreateTable(const TableDesign& design);

  void Close();

 private:
  friend class DBEngine;
  explicit Database(std::shared_ptr<detail::Opening> s) : s_(std::move(s)) {}
  detail::DatabaseState& S() const;
  std::shared_ptr<detail::Opening> s_;
};

class DBEngine {
 public:
  // Host paths only (host tools).
  DBEngine();
  // Windows paths, resolved by the machine (which must outlive the engine).
  explicit DBEngine(kernel::Machine& machine);
  ~DBEngine();
  DBEngine(const DBEngine&) = delete;
  DBEngine& operator=(const DBEngine&) = delete;

  // Opens an existing database file, shared and read/write: 3024 when there is no such file, 3049 when it is
  // damaged or no database of this engine, 3196 when another program holds it locked. A failed open changes
  // nothing in the file.
  Database OpenDatabase(std::string_view windowsPath);
  Database OpenHostDatabase(const std::filesystem::path& hostPath);
  // Makes a new, empty database file (3204 when the file exists).
  Database CreateDatabase(std::string_view windowsPath);
  Database CreateHostDatabase(const std::filesystem::path& hostPath);

  // One transaction over every open database; nested calls nest (up to five levels, as the engine allows).
  void BeginTrans();
  void CommitTrans();
  void Rollback();
  int TransactionLevel() const;

 private:
  std::shared_ptr<detail::Core> core_;
};

// A name the engine accepts for a table, column or index: 1 to 64 characters, no leading blank, no control
// characters and none of . ! ` [ ].
bool IsValidName(std::string_view name);

}  // namespace platform::dao
