/*
 * Expands the header's function list into slots over a local table, which is returned only once
 * loadLibrary has succeeded with them.
 */
#include "internal/platform/sql/connector_api.h"

#include "internal/platform/sql/sql_mysql.h"

namespace verdanth::platform {

Result<Connector> loadConnector() {
  Connector api;
  const SymbolSlot slots[] = {VERDANTH_CONNECTOR_FUNCTIONS(VERDANTH_LOADED_SLOT)};
  if (auto loaded = loadLibrary(kConnectorSoname, kConnectorName, slots); !loaded) {
    return std::unexpected(loaded.error());
  }
  return api;
}

}  // namespace verdanth::platform
