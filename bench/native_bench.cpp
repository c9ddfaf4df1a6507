// The native process search on the real /proc against its floor.
//
// The port search reads the socket tables, then the descriptor links of
// every process until the socket's first owner is settled. Its floor only
// lists the descriptor directory of every process, with the same direct
// listing, and reads no link. Both run with the host's own processes and
// with 1,000 extra idle processes holding a few descriptors each (a socket
// pair and a pipe beside the three standard ones). The listener the search
// looks for is started last, so it has the highest pid and /proc lists it
// last: the walk cannot stop early, the worst case for the search. With
// "before_extras" it is started before the extra processes, as a service
// started at boot stands before later processes, and the walk stops at it.
//
// Beside it, the search by NATIVE_PORT_LOOKUP=netlink against the procfs
// search in the same iterations, with 2 and 1,000 listening sockets on the
// host: the service in a control group of its own, as systemd runs one, and
// in the root group with every other process, where the lookup (run as
// root) proves the owner by reading the descriptors of the whole group.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "internal/collector/port_owner_netlink.h"
#include "internal/collector/runtime_native.h"
#include "internal/platform/net/http.h"
#include "internal/platform/os/dir.h"
#include "internal/platform/proc/cgroup.h"
#include "internal/platform/proc/procfs_process.h"
#include "internal/platform/text/text.h"

namespace {

using namespace verdanth;

// Children of the benchmark, killed by pid and reaped at the end of a run;
// they also die with the benchmark.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

  // A child that keeps the descriptors it was forked with (closing none)
  // and opens more with `setup`, then idles.
  template <typename Setup>
  void start(Setup&& setup) {
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      std::exit(1);
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      setup();
      for (;;) ::pause();
    }
    pids_.push_back(pid);
  }

 private:
  std::vector<pid_t> pids_;
};

// A few descriptors of the kinds a server holds: a socket pair and a pipe.
void holdAFewDescriptors() {
  int pair[2], pipeFds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || ::pipe(pipeFds) != 0) ::_exit(1);
}

// A listening TCP socket on 127.0.0.1 at a free port, left open; its port.
int listenOn() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    std::perror("listener");
    std::exit(1);
  }
  return ntohs(addr.sin_port);
}

// A listener in a child of its own. With a control group given, the child
// joins it before it opens its port, so that its socket belongs to that
// group, as a service's does under systemd.
int startListener(Children& children, const std::string& group = "") {
  const std::string procs = group.empty() ? "" : group + "/cgroup.procs";
  int news[2];
  if (::pipe(news) != 0) return 0;
  children.start([&] {
    if (!procs.empty()) {
      FILE* file = std::fopen(procs.c_str(), "w");
      if (file == nullptr || std::fputs("0\n", file) < 0 || std::fclose(file) != 0) ::_exit(1);
    }
    const int port = listenOn();
    if (::write(news[1], &port, sizeof port) != sizeof port) ::_exit(1);
  });
  ::close(news[1]);
  int port = 0;
  if (::read(news[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(news[0]);
  return port;
}

// The floor: every process's descriptor directory listed, nothing read.
std::size_t listEveryDescriptor(const std::string& root) {
  std::size_t count = 0;
  auto rootDir = platform::openDir(AT_FDCWD, root.c_str());
  if (!rootDir) return 0;
  platform::DirReader processes;
  processes.reset(std::move(*rootDir));
  platform::DirReader descriptors;
  std::string fdDir;
  std::string_view name;
  while (processes.next(name)) {
    if (!platform::parseI32(name)) continue;
    fdDir.assign(name).append("/fd");
    auto dir = platform::openDir(processes.fd(), fdDir.c_str());
    if (!dir) continue;
    descriptors.reset(std::move(*dir));
    while (descriptors.next(name)) ++count;
  }
  return count;
}

struct Setup {
  Children children;
  int port = 0;
};

// Where the listener stands among the processes /proc lists.
enum Position { kListenerLast = 0, kListenerBeforeExtras = 1 };

void prepare(Setup& setup, int extra, int position = kListenerLast) {
  if (position == kListenerBeforeExtras) setup.port = startListener(setup.children);
  for (int i = 0; i < extra; ++i) setup.children.start(holdAFewDescriptors);
  if (position == kListenerLast) setup.port = startListener(setup.children);
}

config::ServiceConfig byPort(int port) {
  config::ServiceConfig service;
  service.Runtime = "native";
  service.Port = port;
  return service;
}

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Search, floor and the bare descriptor walk in turn within each iteration,
// so that a busy machine weighs on all alike; CPU time of this thread, the
// kernel's work for it included. "ratio" is search over floor; "walk" reads
// every socket link with no socket tables and no early stop.
void BM_PortSearchOverFloor(benchmark::State& state) {
  Setup setup;
  prepare(setup, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  platform::HttpClient http;
  const collector::CheckContext context{.http = http};
  const config::ServiceConfig service = byPort(setup.port);
  if (collector::findPID(service, context) <= 0) state.SkipWithError("the listener was not found");
  double searchCpu = 0, floorCpu = 0, walkCpu = 0;
  std::size_t descriptors = 0;
  for (auto _ : state) {
    const double t0 = threadCpuSeconds();
    benchmark::DoNotOptimize(collector::findPID(service, context));
    const double t1 = threadCpuSeconds();
    descriptors = listEveryDescriptor(context.procRoot);
    const double t2 = threadCpuSeconds();
    benchmark::DoNotOptimize(
        platform::forEachSocketDescriptor(context.procRoot, [](std::int32_t, std::string_view) { return true; }));
    const double t3 = threadCpuSeconds();
    searchCpu += t1 - t0;
    floorCpu += t2 - t1;
    walkCpu += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["search_us"] = searchCpu / n * 1e6;
  state.counters["floor_us"] = floorCpu / n * 1e6;
  state.counters["walk_us"] = walkCpu / n * 1e6;
  state.counters["ratio"] = floorCpu > 0 ? searchCpu / floorCpu : 0;
  state.counters["descriptors"] = static_cast<double>(descriptors);
}
BENCHMARK(BM_PortSearchOverFloor)
    ->ArgNames({"extra", "before_extras"})
    ->Args({0, kListenerLast})
    ->Args({1000, kListenerLast})
    ->Args({1000, kListenerBeforeExtras})
    ->Unit(benchmark::kMicrosecond);

// Nothing on the port: the socket tables are read and no descriptor is.
void BM_PortSearchNothingListening(benchmark::State& state) {
  Setup setup;
  prepare(setup, static_cast<int>(state.range(0)));
  platform::HttpClient http;
  const collector::CheckContext context{.http = http};
  const config::ServiceConfig service = byPort(1);
  for (auto _ : state) benchmark::DoNotOptimize(collector::findPID(service, context));
}
BENCHMARK(BM_PortSearchNothingListening)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The name search opens and names every process: a name no process has.
void BM_NameSearch(benchmark::State& state) {
  Setup setup;
  prepare(setup, static_cast<int>(state.range(0)));
  platform::HttpClient http;
  const collector::CheckContext context{.http = http};
  config::ServiceConfig service;
  service.Process = "no-such-process";
  for (auto _ : state) benchmark::DoNotOptimize(collector::findPID(service, context));
}
BENCHMARK(BM_NameSearch)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// --- the two lookups side by side ----------------------------------------

// A control group of the benchmark's own, as systemd gives each service
// one; removed at the end. Empty path when none can be made.
class OwnGroup {
 public:
  OwnGroup() {
    auto hierarchy = platform::unifiedCgroupRoot(std::string(collector::kSysfsCgroup));
    static int made = 0;  // one group for each run of a benchmark
    std::string path =
        hierarchy.value_or("") + "/verdanth-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    if (hierarchy && ::mkdir(path.c_str(), 0755) == 0) path_ = path;
  }
  OwnGroup(const OwnGroup&) = delete;
  OwnGroup& operator=(const OwnGroup&) = delete;
  ~OwnGroup() {
    for (int attempt = 0; !path_.empty() && attempt < 200 && ::rmdir(path_.c_str()) != 0; ++attempt) ::usleep(10000);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The host's processes, the service and listeners-1 other listening
// sockets, 100 to a child (a descriptor limit is often 1,024).
void BM_PortLookupProcfsAndNetlink(benchmark::State& state) {
  const int listeners = static_cast<int>(state.range(0));
  const bool ownGroup = state.range(1) != 0;
  OwnGroup group;  // removed once the children in it are gone
  Children children;
  if (ownGroup && group.path().empty()) {
    state.SkipWithError("no control group can be made here (root and a cgroup v2 hierarchy needed)");
    return;
  }
  for (int left = listeners - 1; left > 0; left -= 100) {
    children.start([n = std::min(left, 100)] {
      for (int i = 0; i < n; ++i) listenOn();
    });
  }
  ::usleep(200000);  // time for those children to open their ports
  const int port = startListener(children, ownGroup ? group.path() : "");
  platform::HttpClient http;
  collector::CheckContext procfs{.http = http};
  collector::CheckContext netlink = procfs;
  netlink.nativePortLookup = collector::NativePortLookup::Netlink;
  const config::ServiceConfig service = byPort(port);
  platform::ProcessTable processes("/proc");
  const std::int32_t want = collector::findPID(service, procfs);
  if (want <= 0 || collector::findPortOwnerByNetlink(processes, "/proc", static_cast<std::uint32_t>(port)) != want) {
    state.SkipWithError("the two lookups do not find the same listener");
    return;
  }
  double procfsCpu = 0, netlinkCpu = 0;
  for (auto _ : state) {
    const double t0 = threadCpuSeconds();
    benchmark::DoNotOptimize(collector::findPID(service, procfs));
    const double t1 = threadCpuSeconds();
    benchmark::DoNotOptimize(collector::findPID(service, netlink));
    const double t2 = threadCpuSeconds();
    procfsCpu += t1 - t0;
    netlinkCpu += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["procfs_us"] = procfsCpu / n * 1e6;
  state.counters["netlink_us"] = netlinkCpu / n * 1e6;
  state.counters["ratio"] = procfsCpu > 0 ? netlinkCpu / procfsCpu : 0;
}
BENCHMARK(BM_PortLookupProcfsAndNetlink)
    ->ArgNames({"listeners", "own_group"})
    ->Args({2, 1})
    ->Args({1000, 1})
    ->Args({2, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
