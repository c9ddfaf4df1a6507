/*
 * Answers DNS questions over loopback UDP from a fixed table of names, or, when silent, just holds
 * the port. Both constructors bind the socket and make the wake pipe, but only the one with a
 * table starts the serving thread. For each datagram that thread parses the question, counts it
 * and sends back a reply built from the records, which do not change once it runs. The destructor
 * wakes the thread through the pipe and joins it before the members go away.
 */
#include "tests/support/test_dns_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <utility>

namespace verdanth::testsupport {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAAAA = 28;
// A response code, not a record type: it goes into the low four bits of the flags word.
constexpr std::uint16_t kNoSuchName = 3;

// High byte first, as DNS wants it: 0x8180 becomes the bytes 81 80.
void putU16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

std::uint16_t getU16(const std::string& in, std::size_t at) {
  // The casts keep a byte of 0x80 or more from being sign-extended. The caller makes sure that at
  // + 1 is inside the string.
  return static_cast<std::uint16_t>((static_cast<unsigned char>(in[at]) << 8) | static_cast<unsigned char>(in[at + 1]));
}

struct Question {
  std::string name;     // lower case, dotted
  std::size_t end = 0;  // offset just past QTYPE and QCLASS
  std::uint16_t type = 0;
};

bool parseQuestion(const std::string& query, Question& question) {
  // The question starts after the 12-byte header. Its name is a run of labels, each behind a
  // length byte, up to a zero byte: 1 a 1 b 0 reads as "a.b".
  std::size_t at = 12;
  while (at < query.size() && query[at] != 0) {
    std::size_t length = static_cast<unsigned char>(query[at]);
    // A length above 63 has one of the top two bits set, as compression pointers do, and is no
    // plain label.
    if (length > 63 || at + 1 + length > query.size()) return false;
    if (!question.name.empty()) question.name += '.';
    for (std::size_t i = 0; i < length; ++i) {
      question.name += static_cast<char>(std::tolower(static_cast<unsigned char>(query[at + 1 + i])));
    }
    at += 1 + length;
  }
  // `at` is on the zero byte; it, the type and the class take 1 + 2 + 2 bytes. For "a.b" the zero
  // is at 16, the type at 17 and the end at 21.
  if (at + 5 > query.size()) return false;
  question.type = getU16(query, at + 1);
  question.end = at + 5;
  return true;
}

// The answer records' data for the question: addresses of its family.
std::vector<std::string> recordData(const std::vector<std::string>& addresses, std::uint16_t type) {
  std::vector<std::string> data;
  // inet_pton does the filtering: IPv4 text does not parse as IPv6 or the reverse, and other
  // question types get no data.
  for (const std::string& text : addresses) {
    unsigned char raw[16];
    if (type == kTypeA && ::inet_pton(AF_INET, text.c_str(), raw) == 1)
      data.emplace_back(reinterpret_cast<char*>(raw), 4);
    if (type == kTypeAAAA && ::inet_pton(AF_INET6, text.c_str(), raw) == 1)
      data.emplace_back(reinterpret_cast<char*>(raw), 16);
  }
  return data;
}

std::string answer(const std::string& query, const Question& question, const TestDnsServer::Records& records) {
  auto known = records.find(question.name);
  std::vector<std::string> data =
      known != records.end() ? recordData(known->second, question.type) : std::vector<std::string>{};
  std::string out = query.substr(0, 2);  // the query's id
  std::uint16_t rd = static_cast<std::uint16_t>(getU16(query, 2) & 0x0100);
  // 0x8080 marks a response with recursion available, and the query's recursion-desired bit is
  // copied. A query with flags 0x0100 gets 0x8180 for a known name, even one without addresses of
  // that type, and 0x8183 for an unknown one.
  putU16(out, static_cast<std::uint16_t>(0x8080 | rd | (known == records.end() ? kNoSuchName : 0)));
  putU16(out, 1);
  putU16(out, static_cast<std::uint16_t>(data.size()));
  putU16(out, 0);
  putU16(out, 0);
  out += query.substr(12, question.end - 12);
  for (const std::string& rdata : data) {
    putU16(out, 0xC00C);  // the name, pointing back at the question
    putU16(out, question.type);
    putU16(out, 1);  // class IN
    putU16(out, 0);
    putU16(out, 60);  // TTL
    putU16(out, static_cast<std::uint16_t>(rdata.size()));
    out += rdata;
  }
  return out;
}

}  // namespace

TestDnsServer::TestDnsServer(Records records) : records_(std::move(records)) {
  bindLoopback();
  thread_ = std::thread([this] { serve(); });
}

// Without a thread, queries stay unread in the kernel; since the port is bound, the client gets no
// "port unreachable" and has to wait.
TestDnsServer::TestDnsServer(Silent) { bindLoopback(); }

TestDnsServer::~TestDnsServer() {
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_.get(), "x", 1);
  if (thread_.joinable()) thread_.join();
}

void TestDnsServer::bindLoopback() {
  socket_ = platform::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int wake[2];
  if (!socket_.valid() || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("TestDnsServer: cannot bind a loopback UDP socket");
  }
  wakeRead_ = platform::UniqueFd(wake[0]);
  wakeWrite_ = platform::UniqueFd(wake[1]);
  port_ = ntohs(address.sin_port);
}

std::string TestDnsServer::servers() const { return "127.0.0.1:" + std::to_string(port_); }

void TestDnsServer::serve() {
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    char buffer[1500];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t got = ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Drops failed reads (-1) as well as datagrams too short for a header, which answer() reads
    // unchecked.
    if (got < 12) continue;
    std::string query(buffer, static_cast<std::size_t>(got));
    Question question;
    if (!parseQuestion(query, question)) continue;
    // Counted before the reply goes out, so a client that has its answer finds the question in
    // queryCount().
    ++queries_;
    std::string reply = answer(query, question, records_);
    ::sendto(socket_.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

}  // namespace verdanth::testsupport
