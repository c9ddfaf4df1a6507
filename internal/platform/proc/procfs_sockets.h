#pragma once

// The kernel's internet socket tables under a proc root: net/tcp, net/tcp6,
// net/udp and net/udp6. Each data line is one socket:
//
//    sl  local_address rem_address   st tx_queue ... uid  timeout inode
//    0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 ... 1000 0 84189 ...
//
// Field 2 is the local address and field 3 the remote one, each as the
// hexadecimal address, ":" and the hexadecimal port; field 4 is the state
// code; field 10 the socket's inode number. The address words are printed
// as the host's own reading of the bytes in network order.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

enum class SocketTable { Tcp, Tcp6, Udp, Udp6 };

// The tables in the order a search walks them.
inline constexpr std::array kSocketTables{SocketTable::Tcp, SocketTable::Tcp6, SocketTable::Udp, SocketTable::Udp6};

// "net/tcp" and so on, relative to the proc root.
std::string_view socketTableFile(SocketTable table);
bool isIPv6Table(SocketTable table);
bool isStreamTable(SocketTable table);

// The status of a TCP state code as the kernel prints it ("0A" is
// "LISTEN"); empty for a code not in the table, upper-case only.
std::string_view tcpStatus(std::string_view code);

// Every UDP socket has this status, whatever its state code.
inline constexpr std::string_view kUdpStatus = "NONE";

// An address as 16 bytes in network order: IPv4 addresses in their
// IPv4-mapped IPv6 form, so that 127.0.0.1 in net/tcp and ::ffff:127.0.0.1 in
// net/tcp6 are the same address, as they are on the wire.
struct TableAddress {
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;
  bool operator==(const TableAddress&) const = default;
};

// One socket of a table. Views point into the table's text (the inode) or
// at static strings (the status).
struct SocketEntry {
  SocketTable table = SocketTable::Tcp;
  TableAddress local;
  TableAddress remote;
  std::string_view status;
  std::string_view inode;  // as printed; owners are matched on this text

  // The same socket listed twice: same socket type (stream or datagram),
  // local and remote address and port, and status. The inode plays no part.
  [[nodiscard]] bool sameSocket(const SocketEntry& other) const;
};

// One line of a table, header excluded. No entry for a line with 9 fields
// or fewer, or whose addresses do not read (a port beyond 16 bits, an
// address of the wrong length, a non-hexadecimal digit).
std::optional<SocketEntry> parseSocketLine(std::string_view line, SocketTable table);

// Hands every entry of one table under the proc root to fn in line order,
// the header line skipped; fn returns false to stop. The table is read in
// pieces through buf (reused): a busy host lists many thousands of sockets.
// A missing IPv6 table (IPv6 switched off) has no entries; any other
// failure to read fails.
Result<void> forEachSocket(const std::string& procRoot, SocketTable table, std::string& buf,
                           const std::function<bool(const SocketEntry&)>& fn);

// Whether a table can be read, without reading it: it is opened and read
// for no bytes, which the kernel refuses for what cannot be read (a
// directory) and answers for a real table without writing any of it out.
// A missing IPv6 table passes, as above.
Result<void> probeSocketTable(const std::string& procRoot, SocketTable table);

}  // namespace verdanth::platform
