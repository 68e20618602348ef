/*
 * Reads a schema text line by line into table designs and records, then makes a database from
 * them. ParseSchema keeps one piece of state, the kind of block it is in: a heading at the left
 * margin opens a table or a record, and the indented lines after it fill the one opened last. It
 * checks only the form of the lines. Whether a record's table exists or a value suits its column
 * comes out in BuildDatabase, as an error of the engine.
 */
#include "platform/dao/Schema.h"

#include <charconv>
#include <map>

namespace platform::dao {

namespace {

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// Returns 0, which is no FieldType value, for an unknown word, so that the caller can report it
// with its line number.
int TypeOf(const std::string& word) {
  static const std::map<std::string, int> types = {
      {"boolean", dbBoolean}, {"byte", dbByte},     {"integer", dbInteger}, {"long", dbLong}, {"currency", dbCurrency},
      {"single", dbSingle},   {"double", dbDouble}, {"date", dbDate},       {"text", dbText}, {"memo", dbMemo}};
  auto it = types.find(Lower(word));
  return it == types.end() ? 0 : it->second;
}

Variant ValueOf(int line, std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string r;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == '"') {
        // The i + 2 bound keeps the closing quote from serving as the second half of a pair:
        // "a""b" gives a"b, while "a"" is refused.
        if (i + 2 < text.size() && text[i + 1] == '"') {
          ++i;
        } else {
          throw SchemaError(line, "a quote inside a text must be doubled");
        }
      }
      r += text[i];
    }
    return r;
  }
  std::string word = Lower(std::string(text));
  if (word == "null") return {};
  if (word == "true") return true;
  if (word == "false") return false;
  const char* b = text.data();
  const char* e = text.data() + text.size();
  std::int64_t n = 0;
  // Whole numbers are tried first and must use up the word: 5 becomes a Long, but 1.1 stops at the
  // point and goes on to become a Double. A whole number too large for 64 bits is also passed on
  // to the Double attempt.
  if (auto [p, ec] = std::from_chars(b, e, n); ec == std::errc() && p == e) return n;
  double d = 0;
  if (auto [p, ec] = std::from_chars(b, e, d); ec == std::errc() && p == e) return d;
  throw SchemaError(line, "not a value: " + std::string(text));
}

}  // namespace

Schema ParseSchema(std::string_view text) {
  Schema schema;
  enum class In { Nothing, Table, Record } in = In::Nothing;
  int lineNo = 0;
  std::size_t pos = 0;
  // A last line without a newline ends at the text's size, which puts pos one past it and ends the
  // loop. A text ending in a newline gives one more, empty line, skipped below.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    const bool indented = first > 0;
    auto words = Words(line);
    const std::string head = Lower(words[0]);
    if (!indented) {
      if (words.size() != 2 || (head != "table" && head != "record")) {
        throw SchemaError(lineNo, "expected \"table NAME\" or \"record NAME\"");
      }
      if (head == "table") {
        schema.Tables.push_back(TableDesign{words[1], {}, {}});
        in = In::Table;
      } else {
        schema.Records.push_back(SchemaRecord{words[1], {}});
        in = In::Record;
      }
      continue;
    }
    if (in == In::Nothing) throw SchemaError(lineNo, "an indented line belongs to a table or a record");
    if (in == In::Record) {
      std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) throw SchemaError(lineNo, "expected \"COLUMN = VALUE\"");
      auto name = Words(line.substr(0, eq));
      std::string_view value = line.substr(eq + 1);
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (name.size() != 1 || value.empty()) throw SchemaError(lineNo, "expected \"COLUMN = VALUE\"");
      schema.Records.back().Values.emplace_back(name[0], ValueOf(lineNo, value));
      continue;
    }
    TableDesign& table = schema.Tables.back();
    if (head == "index") {
      if (words.size() < 4) throw SchemaError(lineNo, "expected \"index NAME primary|unique COLUMNS\"");
      IndexDef ix;
      ix.Name = words[1];
      std::string kind = Lower(words[2]);
      if (kind != "primary" && kind != "unique") throw SchemaError(lineNo, "an index is primary or unique");
      ix.Primary = kind == "primary";
      std::string columns;
      for (std::size_t i = 3; i < words.size(); ++i) columns += words[i];
      std::size_t s = 0;
      // The words were joined without blanks, so "A, B" arrives as "A,B". Running on while s
      // equals the size catches a trailing comma: for "A," s reaches 2, where the empty name is
      // refused.
      while (s <= columns.size()) {
        std::size_t comma = columns.find(',', s);
        if (comma == std::string::npos) comma = columns.size();
        if (comma == s) throw SchemaError(lineNo, "an empty column name in the index");
        ix.Columns.push_back(columns.substr(s, comma - s));
        s = comma + 1;
      }
      table.Indexes.push_back(std::move(ix));
      continue;
    }
    if (words.size() < 2) throw SchemaError(lineNo, "expected \"COLUMN TYPE [SIZE] [required] [zerolength]\"");
    FieldDef f;
    f.Name = words[0];
    f.Type = TypeOf(words[1]);
    if (f.Type == 0) throw SchemaError(lineNo, "unknown type: " + words[1]);
    std::size_t i = 2;
    // In "text 50 required" the number becomes the size and reading goes on at "required". In
    // "text required" the word is no number, so Size stays 0 and the word is read as a flag. After
    // any other type a number is an unknown property.
    if (f.Type == dbText && i < words.size()) {
      int size = 0;
      auto [p, ec] = std::from_chars(words[i].data(), words[i].data() + words[i].size(), size);
      if (ec == std::errc() && p == words[i].data() + words[i].size()) {
        f.Size = size;
        ++i;
      }
    }
    for (; i < words.size(); ++i) {
      std::string flag = Lower(words[i]);
      if (flag == "required") {
        f.Required = true;
      } else if (flag == "zerolength") {
        f.AllowZeroLength = true;
      } else {
        throw SchemaError(lineNo, "unknown column property: " + words[i]);
      }
    }
    table.Fields.push_back(std::move(f));
  }
  return schema;
}

void BuildDatabase(DBEngine& engine, Database& db, const Schema& schema) {
  // Begun outside the try, so that a failure to begin does not roll back a transaction that was
  // not opened here.
  engine.BeginTrans();
  try {
    // All tables are made before any record is written, so a record may stand above its table in
    // the text.
    for (const auto& t : schema.Tables) db.CreateTable(t);
    for (const auto& r : schema.Records) {
      Recordset rs = db.OpenTable(r.Table);
      rs.AddNew();
      // Assigning goes through Field::SetValue, so a value that breaks the column's rules throws
      // here and ends the whole build.
      for (const auto& [column, value] : r.Values) rs.Fields(column) = value;
      rs.Update();
      rs.Close();
    }
    engine.CommitTrans();
  } catch (...) {
    // A failing commit arrives here too.
    engine.Rollback();
    throw;
  }
}

}  // namespace platform::dao
