// The older program's catalogue in C:\melodora, as a machine that had it installed keeps it; the sample's answers
// convert it. Test programs that use it link the catalogue maker.
#pragma once

#include <filesystem>

#include "Catalogue.h"
#include "platform/kernel/Machine.h"

namespace testsupport {

inline void PlaceOldCatalogue(platform::kernel::Machine& machine) {
  const std::filesystem::path oldDir = machine.HostPath(R"(C:\melodora)", platform::kernel::Existence::Any);
  std::filesystem::create_directories(oldDir);
  catalogue::OldCatalogueOptions oldCatalogue;
  oldCatalogue.records = 200;
  catalogue::WriteOldCatalogue(oldDir, oldCatalogue);
}

}  // namespace testsupport
