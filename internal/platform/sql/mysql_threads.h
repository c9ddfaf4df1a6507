#pragma once

#include "internal/platform/os/error.h"
#include "internal/platform/os/worker_pool.h"

namespace verdanth::platform {

// The connector's set-up for connections opened on several threads, as its
// documentation asks: the library initialised once before any such thread
// starts, and each thread announced to it and signed off.
//
// Loads the connector and initialises it for the process
// (mysql_library_init); call once, before the threads start. The hooks
// announce a thread (mysql_thread_init) before its first connection and
// sign it off (mysql_thread_end) after its last, through the table loaded
// here, which they hold. Fails as the loader does ("libmariadb 로드 실패:
// ...").
Result<ThreadHooks> connectorThreadHooks();

}  // namespace verdanth::platform
