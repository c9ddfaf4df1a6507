#pragma once

// How a native service's process is found by its port (NATIVE_PORT_LOOKUP),
// and whether the kernel's socket diagnostics can serve this agent at all.

#include <optional>
#include <string>
#include <string_view>

namespace verdanth::collector {

enum class NativePortLookup {
  // The socket tables under the proc root, then the descriptors of every
  // process: what an agent without the right to read another user's
  // descriptors cannot see, it does not find.
  Procfs,
  // The kernel's socket diagnostics for the sockets on the port, then the
  // processes of each socket's control group (findPortOwnerByNetlink).
  Netlink,
};

// "" and "procfs" give Procfs, "netlink" Netlink; any other word none.
std::optional<NativePortLookup> parseNativePortLookup(std::string_view word);

// The lookup the agent runs with, and when netlink was asked for but cannot
// serve, why (the text of its one start-up line).
struct PortLookupChoice {
  NativePortLookup lookup = NativePortLookup::Procfs;
  std::string refusal;
};

// `requested`, unless it is Netlink and netlink cannot serve: the proc root
// is not the agent's own /proc (the pids the kernel's answer leads to would
// not be those of the proc root), the agent is in another network namespace
// than the host (pid 1) and so would be told of its own sockets only, there
// is no unified control-group hierarchy, or the kernel or a sandbox refuses
// the socket diagnostics. Then Procfs, with the reason. Where pid 1's
// namespace cannot be read (an agent without CAP_SYS_PTRACE, as the
// package runs it), the agent is taken to share it: the procfs search under
// the agent's own /proc reads net/tcp of the agent's namespace as well, so
// both see the same sockets.
PortLookupChoice choosePortLookup(NativePortLookup requested, const std::string& procRoot);

}  // namespace verdanth::collector
