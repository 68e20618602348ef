// Old catalogues of the older Melodora program: melodora.mdo with plausible classical-music data of any size,
// the same for the same seed, and the melodora.ini of that program's settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace catalogue {

// The schema text of melodora.mdo.
const char* OldSchemaText();

struct OldCatalogueOptions {
  std::uint64_t records = 2000;  // records in all tables together (at least the fixed lists: instruments, ...)
  std::uint64_t seed = 1;
  bool writeIni = true;
};

struct OldCatalogueSummary {
  std::uint64_t records = 0;  // records written, DBVersion's included
};

// Writes dir/melodora.mdo (which must not exist yet) and, unless told not to, dir/melodora.ini.
OldCatalogueSummary WriteOldCatalogue(const std::filesystem::path& dir, const OldCatalogueOptions& options);

// The text of melodora.ini for a seed (Windows line ends).
std::string OldSettingsText(std::uint64_t seed);

}  // namespace catalogue
