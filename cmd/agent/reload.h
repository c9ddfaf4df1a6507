#pragma once

#include <string>

#include "internal/collector/check_runner.h"
#include "internal/platform/os/log.h"

namespace verdanth::agent {

// SIGHUP as an operator's request to re-read the service list
// (RELOAD_ON_SIGHUP=true). The signal's handler only notes the request; the
// loop takes it between passes, so a list never changes under a pass.
//
// Threads: the handler may run on any thread; everything else runs on the
// cycle's thread only.
class ServiceListReload {
 public:
  // Disabled, nothing is installed and SIGHUP keeps its default action;
  // enabled, the handler is installed here, once.
  ServiceListReload(bool enabled, std::string path, platform::ProcessLog& log);

  // When a SIGHUP came since the last call: reads the list at the path
  // again, as start-up did, and hands it to checks, with one line saying
  // how many services it now checks; a list that cannot be loaded leaves
  // the one in use, with the reason at warning.
  void applyIfAsked(collector::CheckRunner& checks);

 private:
  bool enabled_;
  std::string path_;
  platform::ProcessLog* log_;
};

}  // namespace verdanth::agent
