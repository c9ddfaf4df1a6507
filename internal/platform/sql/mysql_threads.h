#pragma once

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// The connector's set-up for connections opened on several threads, as its
// documentation asks: the library initialised once before any such thread
// starts, and each thread announced to it and signed off.
//
// Loads the connector and initialises it for the process. Call once, before
// the threads start; fails as the loader does ("libmariadb 로드 실패: ...").
// Until it has succeeded the two calls below do nothing.
Result<void> initConnectorForThreads();

// On a thread that may open connections: before the first, and after the
// last.
void connectorThreadInit();
void connectorThreadEnd();

}  // namespace verdanth::platform
