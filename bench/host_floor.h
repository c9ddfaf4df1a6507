#pragma once

// The floor of a host sample: every kernel read and call a Collect makes, in
// the same order, with no parsing. The kernel's work for those files is most
// of a sample; what a benchmark measures above this is ours.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>

#include <string>

#include "internal/platform/os/handle.h"
#include "internal/platform/proc/procfs_host.h"

namespace verdanth::bench {

class HostReadFloor {
 public:
  explicit HostReadFloor(const std::string& root)
      : root_(root),
        stat_(root + "/stat"),
        meminfo_(root + "/meminfo"),
        loadavg_(root + "/loadavg"),
        netDev_(root + "/net/dev"),
        diskstats_(root + "/diskstats") {}

  void run() {
    touch(stat_);  // CPU and procs_running
    touch(meminfo_);
    struct statfs st {};
    benchmark::DoNotOptimize(::statfs("/", &st));
    touch(loadavg_);
    struct sysinfo si {};
    benchmark::DoNotOptimize(::sysinfo(&si));  // uptime
    if (platform::Handle<DIR, ::closedir> dir(::opendir(root_.c_str())); dir) {
      std::size_t entries = 0;
      while (::readdir(dir.get()) != nullptr) ++entries;
      benchmark::DoNotOptimize(entries);
    }
    touch(netDev_);
    touch(diskstats_);
  }

 private:
  void touch(const std::string& path) {
    auto text = platform::readSmallFile(path, buf_, platform::kMaxProcFileBytes);
    benchmark::DoNotOptimize(text);
  }

  std::string root_, stat_, meminfo_, loadavg_, netDev_, diskstats_;
  std::string buf_;
};

}  // namespace verdanth::bench
