#include "internal/platform/sql/mysql_threads.h"

// Types only: the connector itself is loaded on demand.
#include <mysql.h>

#include "internal/platform/os/dynlib.h"
#include "internal/platform/sql/sql_mysql.h"

namespace verdanth::platform {
namespace {

struct ThreadCalls {
  decltype(&::mysql_server_init) serverInit = nullptr;
  decltype(&::mysql_thread_init) threadInit = nullptr;
  decltype(&::mysql_thread_end) threadEnd = nullptr;
};

// Written once by initConnectorForThreads before the threads that read it
// start, so those reads need no lock.
ThreadCalls loaded;

}  // namespace

Result<void> initConnectorForThreads() {
  ThreadCalls calls;
  const SymbolSlot slots[] = {
      {"mysql_server_init", reinterpret_cast<void**>(&calls.serverInit)},
      {"mysql_thread_init", reinterpret_cast<void**>(&calls.threadInit)},
      {"mysql_thread_end", reinterpret_cast<void**>(&calls.threadEnd)},
  };
  if (auto done = loadLibrary(kConnectorSoname, kConnectorName, slots); !done) return done;
  // mysql_library_init is a macro for this call.
  if (calls.serverInit(0, nullptr, nullptr) != 0) return fail("mysql_library_init failed");
  loaded = calls;
  return {};
}

void connectorThreadInit() {
  if (loaded.threadInit != nullptr) loaded.threadInit();
}

void connectorThreadEnd() {
  if (loaded.threadEnd != nullptr) loaded.threadEnd();
}

}  // namespace verdanth::platform
