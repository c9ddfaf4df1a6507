#include "internal/platform/proc/procfs_sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace verdanth::platform {
namespace {

const std::string kNative = VERDANTH_FIXTURES "/proc-native";

// A line as net/tcp prints it, with the given address fields, state and inode.
std::string line(std::string_view local, std::string_view remote, std::string_view state, std::string_view inode) {
  return "   0: " + std::string(local) + " " + std::string(remote) + " " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + std::string(inode) +
         " 1 0000000000000000 100 0 0 10 0";
}

TableAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  TableAddress address;
  address.ip[10] = address.ip[11] = 0xFF;
  address.ip[12] = a, address.ip[13] = b, address.ip[14] = c, address.ip[15] = d;
  address.port = port;
  return address;
}

TEST(ParseSocketLine, ReadsAddressesStatusAndInode) {
  // The entry views its line, so every line outlives the entry read from it.
  const std::string listenerLine = line("0100007F:1F90", "00000000:0000", "0A", "84189");
  auto listener = parseSocketLine(listenerLine, SocketTable::Tcp);
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->local, v4(127, 0, 0, 1, 8080));
  EXPECT_EQ(listener->remote, v4(0, 0, 0, 0, 0));
  EXPECT_EQ(listener->status, "LISTEN");
  EXPECT_EQ(listener->inode, "84189");

  // ::1 port 443; IPv6 words are printed like IPv4 ones, word by word.
  const std::string v6Line = line("00000000000000000000000001000000:01BB", std::string(32, '0') + ":0000", "0A", "7");
  auto v6 = parseSocketLine(v6Line, SocketTable::Tcp6);
  ASSERT_TRUE(v6);
  TableAddress loopback6;
  loopback6.ip[15] = 1;
  loopback6.port = 443;
  EXPECT_EQ(v6->local, loopback6);

  // Whatever its state code, a UDP socket's status is "NONE".
  const std::string udpLine = line("00000000:14E9", "00000000:0000", "0A", "9");
  auto udp = parseSocketLine(udpLine, SocketTable::Udp);
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->status, "NONE");
  EXPECT_EQ(udp->local.port, 5353);
}

TEST(ParseSocketLine, StateCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"01", "ESTABLISHED"}, {"02", "SYN_SENT"}, {"03", "SYN_RECV"},   {"04", "FIN_WAIT1"}, {"05", "FIN_WAIT2"},
      {"06", "TIME_WAIT"},   {"07", "CLOSE"},    {"08", "CLOSE_WAIT"}, {"09", "LAST_ACK"},  {"0A", "LISTEN"},
      {"0B", "CLOSING"},     {"0C", ""},         {"0a", ""},           {"A", ""},           {"00", ""},
  };
  for (const auto& [code, status] : cases) {
    auto entry = parseSocketLine(line("0100007F:1F90", "00000000:0000", code, "1"), SocketTable::Tcp);
    ASSERT_TRUE(entry) << code;
    EXPECT_EQ(entry->status, status) << code;
  }
}

TEST(ParseSocketLine, LinesThatHoldNoSocket) {
  const std::string cases[] = {
      "",
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0",  // 9 fields
      line("0100007F:10000", "00000000:0000", "0A", "1"),  // port beyond 16 bits
      line("0100007F", "00000000:0000", "0A", "1"),        // no port
      line("100007F:1F90", "00000000:0000", "0A", "1"),    // 7 digits
      line("0100007G:1F90", "00000000:0000", "0A", "1"),   // not hexadecimal
      line("0100007F:1F90", "00000000:-1", "0A", "1"),
      line("0100007F:", "00000000:0000", "0A", "1"),
  };
  for (const std::string& text : cases) EXPECT_EQ(parseSocketLine(text, SocketTable::Tcp), std::nullopt) << text;
  // An IPv4 address in an IPv6 table is the wrong length.
  EXPECT_EQ(parseSocketLine(line("0100007F:1F90", "00000000:0000", "0A", "1"), SocketTable::Tcp6), std::nullopt);
}

TEST(SocketEntry, SameSocketIgnoresTheInodeAndTheAddressFamilyOfTheTable) {
  auto v4 = parseSocketLine(line("0100007F:1F90", "00000000:0000", "0A", "1"), SocketTable::Tcp);
  auto mapped =
      parseSocketLine(line("0000000000000000FFFF00000100007F:1F90", "0000000000000000FFFF000000000000:0000", "0A", "2"),
                      SocketTable::Tcp6);
  auto other = parseSocketLine(line("0100007F:1F91", "00000000:0000", "0A", "1"), SocketTable::Tcp);
  auto connected = parseSocketLine(line("0100007F:1F90", "0100007F:D431", "01", "1"), SocketTable::Tcp);
  ASSERT_TRUE(v4 && mapped && other && connected);
  EXPECT_TRUE(v4->sameSocket(*mapped));
  EXPECT_FALSE(v4->sameSocket(*other));
  EXPECT_FALSE(v4->sameSocket(*connected));

  // Same addresses and status, one stream and one datagram socket.
  SocketEntry udp = *v4;
  udp.table = SocketTable::Udp;
  EXPECT_FALSE(v4->sameSocket(udp));
}

std::vector<std::pair<std::uint16_t, std::string>> portsAndInodes(const std::string& root, SocketTable table,
                                                                  Result<void>* outcome = nullptr) {
  std::vector<std::pair<std::uint16_t, std::string>> seen;
  std::string buf;
  auto read = forEachSocket(root, table, buf, [&](const SocketEntry& entry) {
    seen.emplace_back(entry.local.port, std::string(entry.inode));
    return true;
  });
  if (outcome != nullptr) *outcome = read;
  return seen;
}

TEST(ForEachSocket, ReadsATableInLineOrderWithoutItsHeader) {
  using Seen = std::vector<std::pair<std::uint16_t, std::string>>;
  EXPECT_EQ(portsAndInodes(kNative, SocketTable::Tcp), (Seen{{8081, "1002"},
                                                             {8081, "0"},
                                                             {8080, "1001"},
                                                             {8082, "1003"},
                                                             {8082, "1004"},
                                                             {8083, "1005"},
                                                             {8085, "1009"},
                                                             {8086, "1010"},
                                                             {8086, "1011"},
                                                             {8087, "1012"},
                                                             {8087, "1013"}}));
  EXPECT_EQ(portsAndInodes(kNative, SocketTable::Tcp6), (Seen{{8084, "1006"}, {8085, "1008"}}));
  EXPECT_EQ(portsAndInodes(kNative, SocketTable::Udp), (Seen{{5353, "1007"}}));

  // The fixture host has no udp6: IPv6 switched off is no error.
  Result<void> outcome;
  EXPECT_TRUE(portsAndInodes(kNative, SocketTable::Udp6, &outcome).empty());
  EXPECT_TRUE(outcome);

  int calls = 0;
  std::string buf;
  EXPECT_TRUE(forEachSocket(kNative, SocketTable::Tcp, buf, [&](const SocketEntry&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(ForEachSocket, AnUnreadableTableFails) {
  testsupport::TempDir root;
  std::filesystem::create_directories(root.path() + "/net/tcp");  // a directory where the file belongs
  Result<void> outcome;
  portsAndInodes(root.path(), SocketTable::Tcp, &outcome);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, EISDIR);
  portsAndInodes(root.path(), SocketTable::Udp, &outcome);  // missing, and not an IPv6 table
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, ENOENT);
}

TEST(ProbeSocketTable, FailsWhereReadingWould) {
  testsupport::TempDir root;
  std::filesystem::create_directories(root.path() + "/net/tcp");
  EXPECT_TRUE(probeSocketTable(kNative, SocketTable::Tcp));
  EXPECT_TRUE(probeSocketTable(kNative, SocketTable::Udp6));  // absent: IPv6 switched off
  EXPECT_EQ(probeSocketTable(root.path(), SocketTable::Tcp).error().code, EISDIR);
  EXPECT_EQ(probeSocketTable(root.path(), SocketTable::Udp).error().code, ENOENT);
  EXPECT_TRUE(probeSocketTable("/proc", SocketTable::Tcp6));
}

TEST(ForEachSocket, GarbledAndTruncatedLinesAreLeftOut) {
  testsupport::TempDir root;
  std::filesystem::create_directories(root.path() + "/net");
  root.write("net/tcp", "header\n" + line("0100007F:1F90", "00000000:0000", "0A", "1") + "\n\x01\xff garbage\n" +
                            line("0100007F:1F91", "00000000:0000", "0A", "2").substr(0, 40) + "\n" +
                            line("0100007F:1F92", "00000000:0000", "0A", "3"));  // last line without a line feed
  using Seen = std::vector<std::pair<std::uint16_t, std::string>>;
  EXPECT_EQ(portsAndInodes(root.path(), SocketTable::Tcp), (Seen{{8080, "1"}, {8082, "3"}}));
}

}  // namespace
}  // namespace verdanth::platform
