// Database schemas written as text, and the databases made from them.
//
//   # a comment
//   table Artists
//     ArtistName   text 50 required       <- column: name, type (text N, memo, boolean, byte, integer, long,
//     ShortName    text 20 zerolength        currency, single, double, date), then required / zerolength
//     index PrimaryKey primary ArtistName <- index: name, primary or unique, columns separated by commas
//   record DBVersion                      <- one record of a table made above
//     VersionNumber = 1.1                 <- a number, "a text" ("" inside doubles a quote), true, false or null
//
// Names are single words (they may hold any character but blanks and commas).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dao/Dao.h"

namespace platform::dao {

struct SchemaRecord {
  std::string Table;
  std::vector<std::pair<std::string, Variant>> Values;
};

struct Schema {
  std::vector<TableDesign> Tables;
  std::vector<SchemaRecord> Records;
};

// A schema text that cannot be read: the 1-based line and what is wrong with it.
class SchemaError : public std::runtime_error {
 public:
  SchemaError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
  int Line() const noexcept { return line_; }

 private:
  int line_;
};

Schema ParseSchema(std::string_view text);

// Makes the schema's tables in an empty database and writes its records, in one transaction of the engine.
void BuildDatabase(DBEngine& engine, Database& db, const Schema& schema);

}  // namespace platform::dao
