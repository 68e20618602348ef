// A small database of one's own for a test: a temporary directory, an engine, and helpers to make tables and
// read whole files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dao/Dao.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace platform::dao::testing {

inline FieldDef Col(std::string name, int type, int size = 0, bool required = false, bool zeroLength = false) {
  FieldDef f;
  f.Name = std::move(name);
  f.Type = type;
  f.Size = size;
  f.Required = required;
  f.AllowZeroLength = zeroLength;
  return f;
}

// The engine's number of what the statement raised, or 0.
template <typename F>
int ErrorOf(F&& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.Number();
  }
  return 0;
}

// Works(Composer, Title, Sequence, Year, Notes) keyed by Composer, Title, Sequence — plus a four-column table.
inline TableDesign WorksDesign() {
  return TableDesign{"Works",
                     {Col("Composer", dbText, 50, true), Col("Title", dbText, 100, true),
                      Col("Sequence", dbInteger, 0, true), Col("Year", dbLong), Col("Notes", dbMemo, 0, false, true)},
                     {IndexDef{"PrimaryKey", {"Composer", "Title", "Sequence"}, true}}};
}

inline void AddRecord(Recordset& rs, const std::vector<std::pair<const char*, Variant>>& values) {
  rs.AddNew();
  for (const auto& [name, v] : values) rs.Fields(name) = v;
  rs.Update();
}

}  // namespace platform::dao::testing
