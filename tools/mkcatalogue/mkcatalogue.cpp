// mkcatalogue: makes engine databases from schema texts and writes old catalogues of the older Melodora program.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Catalogue.h"
#include "platform/dao/Dao.h"
#include "platform/dao/Schema.h"

namespace {

// The defaults quoted here repeat those of OldCatalogueOptions; change them together.
const char kUsage[] =
    "usage: mkcatalogue database SCHEMA OUTPUT\n"
    "       mkcatalogue old [--records N] [--seed S] [--no-ini] DIRECTORY\n"
    "\n"
    "database  makes the database file OUTPUT (which must not exist) from the schema text SCHEMA: its tables,\n"
    "          their columns and indexes, and its records (media/catalogue/Melodora32.schema is the\n"
    "          distribution's Melodora32.mdb).\n"
    "old       writes an old catalogue into DIRECTORY: melodora.mdo (which must not exist) with N records of\n"
    "          composers, works, movements, performers, labels and recordings in all (default 2000), the same\n"
    "          for the same seed S (default 1), and the old program's settings melodora.ini.\n";

// Accepts text only if all of it is read as a decimal number that fits 64 bits. On failure out
// keeps its old value.
bool ParseNumber(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an earlier error would look like a bad
  // number.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  // "12x" leaves end at the x, and empty text would otherwise count as 0. The minus needs its own
  // check because strtoull accepts "-1" and turns it into the largest value.
  if (errno || !end || *end || *text == '-' || !*text) return false;
  out = v;
  return true;
}

// Exit code 2 marks a wrong command line, while 1 is kept for work that failed. A null problem
// prints the usage alone.
int Usage(const char* problem) {
  if (problem) std::cerr << "mkcatalogue: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 2) return Usage(nullptr);
  const std::string command = argv[1];
  try {
    if (command == "database") {
      if (argc != 4) return Usage("database takes a schema text and an output file");
      std::ifstream in(argv[2], std::ios::binary);
      if (!in) {
        std::cerr << "mkcatalogue: cannot read " << argv[2] << "\n";
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      // Parsed before the output is created, so a bad schema text leaves no database file behind.
      platform::dao::Schema schema = platform::dao::ParseSchema(text.str());
      platform::dao::DBEngine engine;
      platform::dao::Database db = engine.CreateHostDatabase(argv[3]);
      platform::dao::BuildDatabase(engine, db, schema);
      db.Close();
      return 0;
    }
    if (command == "old") {
      catalogue::OldCatalogueOptions options;
      const char* dir = nullptr;
      for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last has no value to read; it falls through to the branch for unexpected
        // arguments.
        if ((a == "--records" || a == "--seed") && i + 1 < argc) {
          // Steps over the value as it reads it, while a still holds the option's name and so
          // picks the field to set.
          if (!ParseNumber(argv[++i], a == "--records" ? options.records : options.seed)) {
            return Usage(("not a number: " + std::string(argv[i])).c_str());
          }
        } else if (a == "--no-ini") {
          options.writeIni = false;
        } else if (!a.empty() && a[0] != '-' && !dir) {
          // Only the first bare word is the directory; a second one is reported as unexpected.
          dir = argv[i];
        } else {
          return Usage(("unexpected argument: " + a).c_str());
        }
      }
      if (!dir) return Usage("old needs a directory");
      auto summary = catalogue::WriteOldCatalogue(dir, options);
      std::cout << summary.records << " records\n";
      return 0;
    }
    return Usage(("unknown command: " + command).c_str());
  } catch (const platform::dao::EngineError& e) {
    std::cerr << "mkcatalogue: engine error " << e.Number() << ": " << e.Description() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "mkcatalogue: " << e.what() << "\n";
  }
  // Both handlers end up here after printing their message.
  return 1;
}
