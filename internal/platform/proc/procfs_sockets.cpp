/*
 * Turns the lines of the kernel's TCP and UDP socket tables into SocketEntry values. forEachSocket
 * streams a table through the caller's buffer, parses each line after the header and hands the
 * entry to the callback. An entry's inode is a view into that line, so a callback must copy it to
 * keep it. probeSocketTable checks only readability, and both treat a missing IPv6 table as
 * success.
 */
#include "internal/platform/proc/procfs_sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "internal/platform/os/file.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

// A table line is about 150 bytes; one far longer is not a table line.
constexpr std::size_t kMaxSocketLine = 4096;

struct TcpState {
  std::string_view code;
  std::string_view status;
};

// Codes are compared as text, so the two digits and the upper case matter: "0A" is found, "0a" and
// "A" are not.
constexpr TcpState kTcpStates[] = {
    {"01", "ESTABLISHED"}, {"02", "SYN_SENT"},  {"03", "SYN_RECV"}, {"04", "FIN_WAIT1"},
    {"05", "FIN_WAIT2"},   {"06", "TIME_WAIT"}, {"07", "CLOSE"},    {"08", "CLOSE_WAIT"},
    {"09", "LAST_ACK"},    {"0A", "LISTEN"},    {"0B", "CLOSING"},
};

// One 32-bit word of an address: eight hex digits, the host's reading of
// four bytes in network order, so copying the value back gives those bytes.
bool parseAddressWord(std::string_view hex, std::uint8_t* out) {
  auto value = parseHex64(hex);
  // The length is checked as well, because a shorter hex number would parse too but isn't a whole
  // word.
  if (hex.size() != 8 || !value) return false;
  const auto word = static_cast<std::uint32_t>(*value);
  // On a little-endian host "0100007F" is stored as the bytes 7F 00 00 01, which is 127.0.0.1.
  std::memcpy(out, &word, sizeof word);
  return true;
}

// "0100007F:1F90" (IPv4) or 32 hex digits, ":" and the port (IPv6).
std::optional<TableAddress> parseAddress(std::string_view text, bool ipv6) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parseHex64(text.substr(colon + 1));
  // Checked before the cast below, which would silently drop the high bits; "1F90" is port 8080.
  if (!port || *port > 0xFFFF) return std::nullopt;
  std::string_view hex = text.substr(0, colon);
  TableAddress address;
  address.port = static_cast<std::uint16_t>(*port);
  if (ipv6) {
    if (hex.size() != 32) return std::nullopt;
    // Each word is converted on its own, since the kernel prints an IPv6 address as four separate
    // host-order words.
    for (std::size_t word = 0; word < 4; ++word) {
      if (!parseAddressWord(hex.substr(word * 8, 8), address.ip.data() + word * 4)) return std::nullopt;
    }
  } else {
    // The first ten bytes are already 0, so these two complete the IPv4-mapped prefix and the
    // address fills the last four.
    address.ip[10] = address.ip[11] = 0xFF;
    if (!parseAddressWord(hex, address.ip.data() + 12)) return std::nullopt;
  }
  return address;
}

std::string tablePath(const std::string& procRoot, SocketTable table) {
  std::string path = procRoot;
  path.append("/").append(socketTableFile(table));
  return path;
}

// IPv6 switched off leaves no IPv6 tables; that is no failure.
Result<void> missingIPv6IsEmpty(Result<void> read, SocketTable table) {
  // Only a missing file counts as empty; a missing net/tcp or net/udp still fails.
  if (!read && read.error().code == ENOENT && isIPv6Table(table)) return {};
  return read;
}

}  // namespace

std::string_view socketTableFile(SocketTable table) {
  switch (table) {
    case SocketTable::Tcp: return "net/tcp";
    case SocketTable::Tcp6: return "net/tcp6";
    case SocketTable::Udp: return "net/udp";
    case SocketTable::Udp6: return "net/udp6";
  }
  return {};
}

bool isIPv6Table(SocketTable table) { return table == SocketTable::Tcp6 || table == SocketTable::Udp6; }

bool isStreamTable(SocketTable table) { return table == SocketTable::Tcp || table == SocketTable::Tcp6; }

std::string_view tcpStatus(std::string_view code) {
  for (const TcpState& state : kTcpStates) {
    if (state.code == code) return state.status;
  }
  return {};
}

bool SocketEntry::sameSocket(const SocketEntry& other) const {
  // Compares the type rather than the table, so a socket in net/tcp can match its mapped form in
  // net/tcp6.
  return isStreamTable(table) == isStreamTable(other.table) && local == other.local && remote == other.remote &&
         status == other.status;
}

std::optional<SocketEntry> parseSocketLine(std::string_view line, SocketTable table) {
  std::string_view f[10];
  // f[9], the inode, is the last field needed, so at least ten must be present.
  if (splitFields(line, f) <= 9) return std::nullopt;
  const bool ipv6 = isIPv6Table(table);
  auto local = parseAddress(f[1], ipv6);
  auto remote = parseAddress(f[2], ipv6);
  if (!local || !remote) return std::nullopt;
  // An unknown TCP state code doesn't drop the line; its entry has an empty status.
  return SocketEntry{
      .table = table,
      .local = *local,
      .remote = *remote,
      .status = isStreamTable(table) ? tcpStatus(f[3]) : kUdpStatus,
      .inode = f[9],
  };
}

Result<void> forEachSocket(const std::string& procRoot, SocketTable table, std::string& buf,
                           const std::function<bool(const SocketEntry&)>& fn) {
  bool header = true;
  auto read = forEachLine(tablePath(procRoot, table), buf, kMaxSocketLine, [&](std::string_view line) {
    // True only for the first line, which is the header; returning true goes on to the next line.
    if (std::exchange(header, false)) return true;
    auto entry = parseSocketLine(line, table);
    // A line that doesn't parse is passed over and the walk goes on; only fn can end it.
    return !entry || fn(*entry);
  });
  return missingIPv6IsEmpty(std::move(read), table);
}

Result<void> probeSocketTable(const std::string& procRoot, SocketTable table) {
  const std::string path = tablePath(procRoot, table);
  // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  char none = 0;
  // Starts out as success and is replaced only when the open or the empty read fails.
  Result<void> read;
  if (!fd.valid()) {
    read = std::unexpected(osError("open", path, errno));
  } else if (::read(fd.get(), &none, 0) < 0) {
    read = std::unexpected(osError("read", path, errno));
  }
  return missingIPv6IsEmpty(std::move(read), table);
}

}  // namespace verdanth::platform
