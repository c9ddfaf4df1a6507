/*
 * Turns the header's function list into slots over a local table for loadLibrary, and spells
 * libpq's version number as text.
 */
#include "internal/platform/sql/libpq_api.h"

#include "internal/platform/os/dynlib.h"

namespace verdanth::platform {

Result<Libpq> loadLibpq(const char* soname) {
  Libpq api;
  const SymbolSlot symbols[] = {VERDANTH_LIBPQ_FUNCTIONS(VERDANTH_LOADED_SLOT)};
  if (auto loaded = loadLibrary(soname, "libpq", symbols); !loaded) return std::unexpected(loaded.error());
  return api;
}

// Zero parts are kept: 100000 gives "10.0" and 90500 gives "9.5.0".
std::string libpqVersionText(int number) {
  if (number >= 100000) return std::to_string(number / 10000) + "." + std::to_string(number % 10000);
  return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." + std::to_string(number % 100);
}

}  // namespace verdanth::platform
