// The installed application's settings under HKEY_CURRENT_USER: its options and its five catalogue views, seeded
// with their defaults or carried over from the older program's melodora.ini. A key that exists already is never
// written, and each of the two keys is decided on its own. Every key made and value written is logged, so
// removal takes them away again.
#pragma once

#include <string_view>

namespace common {
struct Setup;
}

namespace settings {

void SeedAppSettings(common::Setup& setup);
// strOldDirectory ends with a backslash; without a melodora.ini there, the defaults are seeded.
void MigrateAppSettings(common::Setup& setup, std::string_view strOldDirectory);

}  // namespace settings
