// Arbitrary bytes into the socket-table line parser, as a line of each of
// the four tables: none may crash, and what it accepts must hold together (a
// status from the table or empty, "NONE" exactly for UDP, an inode taken
// from the line, an IPv4 address in its mapped form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/proc/procfs_sockets.h"
#include "internal/platform/text/text.h"

namespace {

using namespace verdanth::platform;

void check(bool ok) {
  if (!ok) std::abort();
}

bool isKnownTcpStatus(std::string_view status) {
  for (const char* code : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "0A", "0B"}) {
    if (tcpStatus(code) == status) return true;
  }
  return status.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Lines lines(text);
  for (std::string_view line; lines.next(line);) {
    for (SocketTable table : kSocketTables) {
      auto entry = parseSocketLine(line, table);
      if (!entry) continue;
      check(entry->table == table && entry->sameSocket(*entry));
      check(isStreamTable(table) ? isKnownTcpStatus(entry->status) : entry->status == kUdpStatus);
      check(!entry->inode.empty() && entry->inode.data() >= line.data() &&
            entry->inode.data() + entry->inode.size() <= line.data() + line.size());
      if (!isIPv6Table(table)) check(entry->local.ip[10] == 0xFF && entry->local.ip[11] == 0xFF);
    }
  }
  return 0;
}
