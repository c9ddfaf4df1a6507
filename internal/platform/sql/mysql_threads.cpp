/*
 * Initialises the connector and returns hooks that each hold their own copy of a function pointer,
 * so they do not depend on the local table after the return.
 */
#include "internal/platform/sql/mysql_threads.h"

#include "internal/platform/sql/connector_api.h"

namespace verdanth::platform {

Result<ThreadHooks> connectorThreadHooks() {
  auto api = loadConnector();
  if (!api) return std::unexpected(api.error());
  // mysql_library_init is a macro for this call.
  if (api->mysql_server_init(0, nullptr, nullptr) != 0) return fail("mysql_library_init failed");
  return ThreadHooks{.start = [init = api->mysql_thread_init] { init(); },
                     .stop = [end = api->mysql_thread_end] { end(); }};
}

}  // namespace verdanth::platform
