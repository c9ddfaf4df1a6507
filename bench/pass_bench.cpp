// CPU time of one whole collection pass (timestamp, host sample, service
// checks, encoding, the POST through the backlog, the log line) against its
// floor: the raw kernel reads a host sample makes plus one POST of a body of
// the same size on a reused connection.
//
// The pass is composed from the same calls the agent's cycle makes. Peers:
// a real nginx from tests/peers/nginx-peer.sh for the HTTP checks, and an
// in-process responder on its own thread that answers every request with
// 200 (its CPU time is not counted: the timers read this thread's clock).
// Both are started on first use and stopped at exit.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/host_floor.h"
#include "bench/http_entries.h"
#include "bench/started_peer.h"
#include "cmd/agent/cycle.h"
#include "internal/collector/services.h"
#include "internal/collector/system.h"
#include "internal/config/config.h"
#include "internal/payload/payload.h"
#include "internal/payload/report_json.h"
#include "internal/platform/net/http.h"
#include "internal/platform/os/handle.h"
#include "internal/platform/os/log.h"
#include "internal/platform/proc/procfs_host.h"
#include "internal/platform/text/text.h"
#include "internal/sender/backlog.h"
#include "internal/sender/delivery.h"
#include "internal/sender/sender.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace verdanth;

constexpr int kServices = 10;
constexpr std::string_view kApiKey = "bench-key";

// --- peers -------------------------------------------------------------------

using Fd = platform::UniqueFd;

// Answers every HTTP/1.1 request on loopback with an empty 200 and keeps the
// connection open, like a collection server that accepts everything.
class Responder {
 public:
  Responder() {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int pipeFds[2];
    if (listener.get() < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    wake_ = Fd(pipeFds[1]);
    Fd wakeRead(pipeFds[0]);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread(
        [this, l = std::move(listener), w = std::move(wakeRead)]() mutable { serve(std::move(l), std::move(w)); });
  }

  ~Responder() {
    if (thread_.joinable()) {
      char byte = 0;
      (void)!::write(wake_.get(), &byte, 1);
      thread_.join();
    }
  }

  [[nodiscard]] int port() const { return port_; }

 private:
  struct Conn {
    Fd fd;
    std::string in;
  };

  // Complete requests are answered and dropped from the front of `in`;
  // false once the peer misbehaved and the connection should go.
  static bool answerComplete(Conn& c) {
    static constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    for (;;) {
      std::size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return c.in.size() < 64 * 1024;
      std::size_t bodyLength = 0;
      std::string head = platform::toLower(std::string_view(c.in).substr(0, end));
      if (std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        bodyLength = std::strtoull(head.c_str() + at + 17, nullptr, 10);
      }
      if (c.in.size() < end + 4 + bodyLength) return bodyLength < (64u << 20);
      c.in.erase(0, end + 4 + bodyLength);
      if (::send(c.fd.get(), kReply.data(), kReply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kReply.size())) {
        return false;
      }
    }
  }

  void serve(Fd listener, Fd wake) {
    std::vector<Conn> conns;
    std::vector<pollfd> fds;
    char chunk[16 * 1024];
    for (;;) {
      fds.clear();
      fds.push_back({wake.get(), POLLIN, 0});
      fds.push_back({listener.get(), POLLIN, 0});
      for (const Conn& c : conns) fds.push_back({c.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      // Connections first: accepting would shift their places in `fds`.
      for (std::size_t i = conns.size(); i-- > 0;) {
        if (fds[i + 2].revents == 0) continue;
        ssize_t got = ::recv(conns[i].fd.get(), chunk, sizeof chunk, 0);
        bool keep = got > 0;
        if (keep) {
          conns[i].in.append(chunk, static_cast<std::size_t>(got));
          keep = answerComplete(conns[i]);
        }
        if (!keep) conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if ((fds[1].revents & POLLIN) != 0) {
        Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted.get() >= 0 && conns.size() < 64) conns.push_back({std::move(accepted), {}});
      }
    }
  }

  Fd wake_;
  int port_ = 0;
  std::thread thread_;
};

Responder& responder() {
  static Responder r;
  return r;
}

// A real nginx in a temp dir, stopped again when the program ends.
bench::StartedPeer& nginx() {
  static bench::StartedPeer n("nginx", {"HTTP_PORT"});
  return n;
}

int nginxPort() { return nginx().state() != nullptr ? nginx().state()->port("HTTP_PORT") : 0; }

std::string receiverURL() { return "http://127.0.0.1:" + std::to_string(responder().port()) + "/api/v1/host/metrics"; }

// --- the pass ----------------------------------------------------------------

std::vector<config::ServiceConfig> httpServices(int port) {
  std::vector<config::ServiceConfig> list;
  for (int i = 0; i < kServices; ++i) {
    config::ServiceConfig s;
    s.Type = "http";
    s.Name = "web-" + std::to_string(i);
    s.Runtime = "native";
    s.URL = "http://127.0.0.1:" + std::to_string(port) + "/ok";
    list.push_back(std::move(s));
  }
  return list;
}

// Everything the agent keeps from pass to pass, and its cycle's own pass,
// with the log going to /dev/null.
agent::Settings benchSettings(std::vector<config::ServiceConfig> services) {
  agent::Settings settings;
  settings.hostname = "bench-host";
  settings.ipAddress = "127.0.0.1";
  settings.osInfo = "linux 12.11 (6.1.0)";
  settings.services = collector::bindServices(std::move(services));
  return settings;
}

class Agent {
 public:
  // backlogDir as SEND_BUFFER_DIR: empty keeps the backlog in memory.
  explicit Agent(std::vector<config::ServiceConfig> services, std::size_t lanes = 1, const std::string& backlogDir = "")
      : settings_(benchSettings(std::move(services))),
        stats_("/proc"),
        system_(collector::NewSystem(stats_)),
        devNull_(std::fopen("/dev/null", "w")),
        log_(devNull_.get()),
        delivery_(sender::New(receiverURL(), std::string(kApiKey)), sender::openBacklog(backlogDir, 120, log_), log_,
                  platform::Secrets{}),
        checks_{.http = checkClient_},
        runner_(checks_, settings_.services, {.lanes = lanes}),
        parts_{settings_, system_, runner_, delivery_} {}

  // False when the report did not reach the receiver.
  bool pass() {
    agent::runPass(parts_);
    return delivery_.backlog().Len() == 0;
  }

  // A report as this agent's pass builds it, for sizing the floor's body.
  payload::HostPayload sampleReport() {
    payload::HostPayload report;
    report.CollectedAt = agent::formatTimestamp(std::chrono::system_clock::now());
    report.System = system_.Collect();
    report.Hostname = settings_.hostname;
    report.IpAddress = settings_.ipAddress;
    report.OsInfo = settings_.osInfo;
    return report;
  }

 private:
  agent::Settings settings_;
  platform::HostStats stats_;
  collector::SystemCollector system_;
  platform::Handle<std::FILE, ::fclose> devNull_;
  platform::ProcessLog log_;
  sender::Delivery delivery_;
  platform::HttpClient checkClient_;
  collector::CheckContext checks_;
  collector::CheckRunner runner_;
  const platform::Secrets secrets_{};
  agent::CycleParts parts_;
};

// --- the floor ---------------------------------------------------------------

// What a pass cannot do without: every kernel read and call a host sample
// makes, in the same order and with no parsing, and one POST of a body as
// large as the pass's report with the same headers on a kept connection.
// With `gets`, also that many bare GETs of the check URL on a second kept
// connection, as the checks have.
class Floor {
 public:
  Floor(std::string body, std::string checkURL = {}, int gets = 0)
      : host_("/proc"), url_(receiverURL()), body_(std::move(body)), checkURL_(std::move(checkURL)), gets_(gets) {
    headers_.emplace_back("Content-Type: application/json");
    headers_.push_back("X-Api-Key: " + std::string(kApiKey));
  }

  bool run() {
    readHost();
    return exchange();
  }

  void readHost() { host_.run(); }

  bool exchange() {
    bool ok = true;
    for (int i = 0; i < gets_; ++i) {
      auto got = checks_.perform({.url = checkURL_, .maxBody = 8192});
      ok = ok && got && got->status == 200;
    }
    auto posted = client_.perform({.method = "POST", .url = url_, .headers = headers_, .body = body_});
    return ok && posted && posted->status == 200;
  }

  [[nodiscard]] std::size_t bodySize() const { return body_.size(); }

 private:
  bench::HostReadFloor host_;
  std::string url_, body_, checkURL_;
  int gets_;
  std::vector<std::string> headers_;
  platform::HttpClient client_;
  platform::HttpClient checks_;
};

std::string sampleBody(Agent& agent, int services) {
  payload::HostPayload report = agent.sampleReport();
  addHttpEntries(report, services, 0);
  std::string out;
  (void)payload::writeReport(report, out);
  return out;
}

// --- benchmarks ----------------------------------------------------------------

double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool receiverReady(benchmark::State& state) {
  if (responder().port() > 0) return true;
  state.SkipWithError("the in-process receiver could not listen on loopback");
  return false;
}

bool nginxReady(benchmark::State& state) {
  if (nginxPort() > 0) return true;
  state.SkipWithError(("no nginx for the HTTP checks: " + nginx().error()).c_str());
  return false;
}

// Warm-up outside the timing: the first pass opens the connections.
template <typename Fn>
bool warm(benchmark::State& state, Fn&& fn) {
  for (int i = 0; i < 3; ++i) {
    if (!fn()) {
      state.SkipWithError("the receiver did not accept the warm-up report");
      return false;
    }
  }
  return true;
}

template <typename Fn>
void timeLoop(benchmark::State& state, Fn&& fn) {
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!fn()) ++failed;
  }
  if (failed > 0) state.SkipWithError("some reports were not accepted: the figures are not a pass's");
}

// (a) A pass with no services.
void BM_PassNoServices(benchmark::State& state) {
  if (!receiverReady(state)) return;
  Agent agent({});
  if (!warm(state, [&] { return agent.pass(); })) return;
  timeLoop(state, [&] { return agent.pass(); });
}
BENCHMARK(BM_PassNoServices);

// (b) A pass with ten HTTP checks of nginx's /ok.
void BM_PassTenHttpChecks(benchmark::State& state) {
  if (!receiverReady(state) || !nginxReady(state)) return;
  Agent agent(httpServices(nginxPort()));
  if (!warm(state, [&] { return agent.pass(); })) return;
  timeLoop(state, [&] { return agent.pass(); });
}
BENCHMARK(BM_PassTenHttpChecks);

// (b') The pass of (b) with its checks on `lanes` lanes (CHECK_CONCURRENCY),
// timed by the CPU time of the whole process, since the checks run on
// worker threads; the in-process receiver counts in both alike.
void BM_PassTenHttpChecksOnLanes(benchmark::State& state) {
  if (!receiverReady(state) || !nginxReady(state)) return;
  Agent agent(httpServices(nginxPort()), static_cast<std::size_t>(state.range(0)));
  if (!warm(state, [&] { return agent.pass(); })) return;
  timeLoop(state, [&] { return agent.pass(); });
}
BENCHMARK(BM_PassTenHttpChecksOnLanes)->ArgName("lanes")->Arg(1)->Arg(4)->MeasureProcessCPUTime()->UseRealTime();

// (c) The floor of (a).
void BM_PassFloor(benchmark::State& state) {
  if (!receiverReady(state)) return;
  Agent sizing({});
  Floor floor(sampleBody(sizing, 0));
  if (!warm(state, [&] { return floor.run(); })) return;
  double readCpu = 0, postCpu = 0;
  timeLoop(state, [&] {
    double t0 = threadCpuSeconds();
    floor.readHost();
    double t1 = threadCpuSeconds();
    bool ok = floor.exchange();
    double t2 = threadCpuSeconds();
    readCpu += t1 - t0;
    postCpu += t2 - t1;
    return ok;
  });
  const double n = static_cast<double>(state.iterations());
  state.counters["reads_cpu_us"] = readCpu / n * 1e6;
  state.counters["post_cpu_us"] = postCpu / n * 1e6;
  state.counters["body_bytes"] = static_cast<double>(floor.bodySize());
}
BENCHMARK(BM_PassFloor);

// Pass and floor in turn within each iteration, so that a busy machine
// weighs on both alike; "ratio" is pass CPU time over floor CPU time.
void passOverFloor(benchmark::State& state, Agent& agent, Floor& floor) {
  if (!warm(state, [&] { return agent.pass() && floor.run(); })) return;
  double passCpu = 0, floorCpu = 0;
  std::int64_t failed = 0;
  for (auto _ : state) {
    double t0 = threadCpuSeconds();
    bool ok = agent.pass();
    double t1 = threadCpuSeconds();
    ok = floor.run() && ok;
    double t2 = threadCpuSeconds();
    passCpu += t1 - t0;
    floorCpu += t2 - t1;
    if (!ok) ++failed;
  }
  if (failed > 0) state.SkipWithError("some reports were not accepted: the figures are not a pass's");
  const double n = static_cast<double>(state.iterations());
  state.counters["pass_cpu_us"] = passCpu / n * 1e6;
  state.counters["floor_cpu_us"] = floorCpu / n * 1e6;
  state.counters["ratio"] = floorCpu > 0 ? passCpu / floorCpu : 0;
  state.counters["body_bytes"] = static_cast<double>(floor.bodySize());
}

// (a)/(c): the goal is a ratio of at most 2.
void BM_PassOverFloorNoServices(benchmark::State& state) {
  if (!receiverReady(state)) return;
  Agent agent({});
  Floor floor(sampleBody(agent, 0));
  passOverFloor(state, agent, floor);
}
BENCHMARK(BM_PassOverFloorNoServices);

// For context: (b) against the same floor plus ten bare GETs of /ok on one
// kept connection.
void BM_PassOverFloorTenHttpChecks(benchmark::State& state) {
  if (!receiverReady(state) || !nginxReady(state)) return;
  const std::string checkURL = "http://127.0.0.1:" + std::to_string(nginxPort()) + "/ok";
  Agent agent(httpServices(nginxPort()));
  Floor floor(sampleBody(agent, kServices), checkURL, kServices);
  passOverFloor(state, agent, floor);
}
BENCHMARK(BM_PassOverFloorTenHttpChecks);

// The same pass with the backlog on disk (SEND_BUFFER_DIR under /var/tmp)
// and in memory, in turn within each iteration; "ratio" is disk CPU time
// over memory CPU time (goal: at most 1.2). Wall times beside them, since
// the flushes to disk are waiting rather than CPU.
void BM_PassDiskOverMemoryBacklog(benchmark::State& state) {
  if (!receiverReady(state)) return;
  testsupport::TempDir scratch("/var/tmp");
  const std::string& dir = scratch.path();
  if (dir.empty()) return state.SkipWithError("no directory under /var/tmp");
  {
    Agent memory({});
    Agent disk({}, 1, dir + "/backlog");
    if (!warm(state, [&] { return memory.pass() && disk.pass(); })) return;
    double memoryCpu = 0, diskCpu = 0;
    std::chrono::duration<double> memoryWall{}, diskWall{};
    std::int64_t failed = 0;
    for (auto _ : state) {
      double t0 = threadCpuSeconds();
      auto w0 = std::chrono::steady_clock::now();
      bool ok = memory.pass();
      double t1 = threadCpuSeconds();
      auto w1 = std::chrono::steady_clock::now();
      ok = disk.pass() && ok;
      double t2 = threadCpuSeconds();
      auto w2 = std::chrono::steady_clock::now();
      memoryCpu += t1 - t0;
      diskCpu += t2 - t1;
      memoryWall += w1 - w0;
      diskWall += w2 - w1;
      if (!ok) ++failed;
    }
    if (failed > 0) state.SkipWithError("some reports were not accepted: the figures are not a pass's");
    const double n = static_cast<double>(state.iterations());
    state.counters["memory_cpu_us"] = memoryCpu / n * 1e6;
    state.counters["disk_cpu_us"] = diskCpu / n * 1e6;
    state.counters["ratio"] = memoryCpu > 0 ? diskCpu / memoryCpu : 0;
    state.counters["memory_wall_us"] = memoryWall.count() / n * 1e6;
    state.counters["disk_wall_us"] = diskWall.count() / n * 1e6;
  }
}
BENCHMARK(BM_PassDiskOverMemoryBacklog);

}  // namespace
