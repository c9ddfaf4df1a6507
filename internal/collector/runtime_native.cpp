#include "internal/collector/runtime_native.h"

#include <string>
#include <string_view>
#include <vector>

#include "internal/collector/numparse.h"
#include "internal/collector/port_owner_netlink.h"
#include "internal/platform/proc/procfs_process.h"
#include "internal/platform/proc/procfs_sockets.h"

namespace verdanth::collector {
namespace {

// A socket bound to the port that may be the service's, in the order of the
// socket tables, with the first process found holding it once that is known.
struct Candidate {
  platform::SocketEntry socket;  // without its inode view, which dies with the line
  std::string inode;
  std::int32_t owner = 0;
  bool ownerKnown = false;
};

// Listening TCP sockets (and those whose state the table does not know)
// serve a port; accepted connections on it do not. Any UDP socket does.
bool mayServe(const platform::SocketEntry& socket) {
  return socket.status == "LISTEN" || socket.status == platform::kUdpStatus || socket.status.empty();
}

// Adds the table's sockets on the port, each once: an entry that repeats an
// earlier one's type, addresses and status drops out before its owner is
// looked for.
platform::Result<void> addSocketsOnPort(const std::string& procRoot, platform::SocketTable table, std::uint32_t port,
                                        std::string& buf, std::vector<Candidate>& candidates) {
  return platform::forEachSocket(procRoot, table, buf, [&](const platform::SocketEntry& socket) {
    if (socket.local.port != port || !mayServe(socket)) return true;
    for (const Candidate& seen : candidates) {
      if (seen.socket.sameSocket(socket)) return true;
    }
    candidates.push_back(Candidate{socket, std::string(socket.inode)});
    candidates.back().socket.inode = {};
    return true;
  });
}

// The answer, once it is settled: the owner of the first socket whose owner
// is a real process, every socket before it having its owner known.
std::optional<std::int32_t> settledOwner(const std::vector<Candidate>& candidates) {
  for (const Candidate& candidate : candidates) {
    if (!candidate.ownerKnown) return std::nullopt;
    if (candidate.owner > 0) return candidate.owner;
  }
  return 0;
}

// Finds the first owner of every socket whose owner is not known yet. The
// walk ends as soon as the answer is settled: a socket's first owner in
// listing order is final once seen. Afterwards every owner is known (those
// never seen have none).
platform::Result<void> findOwners(const std::string& procRoot, std::vector<Candidate>& candidates) {
  auto walked = platform::forEachSocketDescriptor(procRoot, [&](std::int32_t pid, std::string_view inode) {
    for (Candidate& candidate : candidates) {
      if (!candidate.ownerKnown && candidate.inode == inode) {
        candidate.owner = pid;
        candidate.ownerKnown = true;
      }
    }
    return !settledOwner(candidates);
  });
  for (Candidate& candidate : candidates) candidate.ownerKnown = true;
  return walked;
}

// The owner of the first socket on the port that has one, tables in order.
// The descriptor walk costs most, so it runs only once a table has given a
// socket on the port, and only until its answer is settled; a socket from a
// later table can only rank lower, so once a socket has its owner the later
// tables are not read through, only checked, since a table that cannot be
// read fails the whole search.
std::int32_t findByPort(const std::string& procRoot, std::uint32_t port) {
  std::vector<Candidate> candidates;
  std::string buf;
  for (std::size_t t = 0; t < platform::kSocketTables.size(); ++t) {
    const std::size_t before = candidates.size();
    if (!addSocketsOnPort(procRoot, platform::kSocketTables[t], port, buf, candidates)) return 0;
    if (candidates.size() == before) continue;
    if (!findOwners(procRoot, candidates)) return 0;
    const std::int32_t owner = settledOwner(candidates).value_or(0);
    if (owner <= 0) continue;
    for (std::size_t later = t + 1; later < platform::kSocketTables.size(); ++later) {
      if (!platform::probeSocketTable(procRoot, platform::kSocketTables[later])) return 0;
    }
    return owner;
  }
  return 0;
}

// Netlink where it can tell; the descriptors where it cannot.
std::int32_t findByPortWith(NativePortLookup lookup, platform::ProcessTable& processes, const std::string& procRoot,
                            std::uint32_t port) {
  if (lookup == NativePortLookup::Netlink) {
    if (auto owner = findPortOwnerByNetlink(processes, procRoot, port)) return *owner;
  }
  return findByPort(procRoot, port);
}

std::int32_t findByName(platform::ProcessTable& processes, const std::string& procRoot, const std::string& name) {
  auto pids = platform::listPids(procRoot);
  if (!pids) return 0;
  for (std::int32_t pid : *pids) {
    if (!processes.exists(pid)) continue;  // gone since the listing
    auto processName = processes.name(pid);
    if (processName && *processName == name) return pid;
  }
  return 0;
}

std::int32_t findPIDIn(platform::ProcessTable& processes, const config::ServiceConfig& service,
                       const CheckContext& context) {
  if (service.Port > 0) {
    // Compared as unsigned 32-bit values: a configured port past that range
    // wraps around rather than matching nothing.
    const auto port = static_cast<std::uint32_t>(service.Port);
    if (std::int32_t pid = findByPortWith(context.nativePortLookup, processes, context.procRoot, port)) return pid;
  }
  if (!service.Process.empty()) return findByName(processes, context.procRoot, service.Process);
  return 0;
}

}  // namespace

std::int32_t findPID(const config::ServiceConfig& service, const CheckContext& context) {
  platform::ProcessTable processes(context.procRoot);
  return findPIDIn(processes, service, context);
}

std::optional<payload::MetricsMap> nativeProcStats(const config::ServiceConfig& service, const CheckContext& context) {
  platform::ProcessTable processes(context.procRoot);
  const std::int32_t pid = findPIDIn(processes, service, context);
  if (pid <= 0 || !processes.exists(pid)) return std::nullopt;
  payload::MetricsMap process;
  process.set("pid", std::int64_t{pid});
  if (auto cpu = processes.cpuPercent(pid, context.clock.wall())) process.set("cpu_pct", roundF(*cpu, 1));
  if (auto resident = processes.residentBytes(pid)) process.set("mem_bytes", *resident);
  return process;
}

}  // namespace verdanth::collector
