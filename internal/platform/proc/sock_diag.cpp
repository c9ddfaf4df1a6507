#include "internal/platform/proc/sock_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace verdanth::platform {
namespace {

// The kernel fills a dump's message batches up to the largest buffer its
// reader has offered, and never past 32 KiB.
constexpr std::size_t kBufferBytes = 32 * 1024;

constexpr std::string_view kWhat = "NETLINK_SOCK_DIAG";

// The kernel's filter program: a socket whose local port equals the
// operand jumps to the end (kept); any other jumps past it (dropped).
struct PortFilter {
  inet_diag_bc_op compare;
  inet_diag_bc_op operand;
};

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 diag;
  nlattr filterHeader;
  PortFilter filter;
};
static_assert(sizeof(Request) == NLMSG_LENGTH(sizeof(inet_diag_req_v2)) + NLA_HDRLEN + sizeof(PortFilter));

std::uint32_t stateMask(DiagKind kind) { return kind == DiagKind::TcpListening ? 1U << TCP_LISTEN : ~0U; }

template <typename T>
T copyOf(std::string_view bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// The control group among a socket's attributes; 0 when absent (a kernel
// before 5.10, or one built without socket control-group data).
std::uint64_t cgroupIdOf(std::string_view attributes) {
  while (attributes.size() >= NLA_HDRLEN) {
    const auto attribute = copyOf<nlattr>(attributes);
    if (attribute.nla_len < NLA_HDRLEN || attribute.nla_len > attributes.size()) return 0;
    const std::string_view value = attributes.substr(NLA_HDRLEN, attribute.nla_len - NLA_HDRLEN);
    if ((attribute.nla_type & NLA_TYPE_MASK) == INET_DIAG_CGROUP_ID && value.size() == sizeof(std::uint64_t)) {
      return copyOf<std::uint64_t>(value);
    }
    attributes.remove_prefix(std::min<std::size_t>(NLA_ALIGN(attribute.nla_len), attributes.size()));
  }
  return 0;
}

// One socket of the answer, when it is one the request asked for: the
// kernel's filter already chose it, so this only guards against a kernel
// that ignored the filter.
std::optional<DiagSocket> parseSocket(std::string_view payload, DiagKind kind, std::uint16_t port) {
  if (payload.size() < sizeof(inet_diag_msg)) return std::nullopt;
  const auto socket = copyOf<inet_diag_msg>(payload);
  if (ntohs(socket.id.idiag_sport) != port) return std::nullopt;
  if (kind == DiagKind::TcpListening && socket.idiag_state != TCP_LISTEN) return std::nullopt;
  payload.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(sizeof(inet_diag_msg)), payload.size()));
  return DiagSocket{.inode = socket.idiag_inode, .uid = socket.idiag_uid, .cgroupId = cgroupIdOf(payload)};
}

Error answerError(int negativeErrno) { return osError("dump", kWhat, -negativeErrno); }

}  // namespace

SockDiag::SockDiag(UniqueFd fd) : fd_(std::move(fd)), buf_(kBufferBytes) {}

Result<SockDiag> SockDiag::open() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return std::unexpected(osError("socket", kWhat, errno));
  return SockDiag(std::move(fd));
}

Result<std::vector<DiagSocket>> SockDiag::socketsOnPort(DiagKind kind, DiagFamily family, std::uint16_t port,
                                                        const Deadline& deadline) {
  if (auto sent = send(kind, family, port); !sent) return std::unexpected(sent.error());
  return receive(kind, port, deadline);
}

Result<void> SockDiag::send(DiagKind kind, DiagFamily family, std::uint16_t port) {
  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = ++seq_;
  request.diag.sdiag_family = family == DiagFamily::IPv4 ? AF_INET : AF_INET6;
  request.diag.sdiag_protocol = kind == DiagKind::TcpListening ? IPPROTO_TCP : IPPROTO_UDP;
  request.diag.idiag_states = stateMask(kind);
  request.filterHeader.nla_type = INET_DIAG_REQ_BYTECODE;
  request.filterHeader.nla_len = NLA_HDRLEN + sizeof(PortFilter);
  request.filter.compare = {INET_DIAG_BC_S_EQ, sizeof(PortFilter), sizeof(PortFilter) + 4};
  request.filter.operand = {0, 0, port};
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // A request to the kernel is taken in whole or refused, never left waiting.
  if (::sendto(fd_.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::unexpected(osError("send", kWhat, errno));
  }
  return {};
}

Result<std::vector<DiagSocket>> SockDiag::receive(DiagKind kind, std::uint16_t port, const Deadline& deadline) {
  std::vector<DiagSocket> sockets;
  for (;;) {
    if (auto ready = waitReady(fd_.get(), Readiness::Readable, deadline); !ready) return std::unexpected(ready.error());
    iovec piece{buf_.data(), buf_.size()};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd_.get(), &message, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) return std::unexpected(osError("recv", kWhat, errno));
    if ((message.msg_flags & MSG_TRUNC) != 0) return fail("recv NETLINK_SOCK_DIAG: a message beyond the buffer");
    std::string_view batch(buf_.data(), static_cast<std::size_t>(got));
    while (batch.size() >= NLMSG_HDRLEN) {
      const auto header = copyOf<nlmsghdr>(batch);
      if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > batch.size()) {
        return fail("recv NETLINK_SOCK_DIAG: a malformed message");
      }
      const std::string_view payload = batch.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
      batch.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), batch.size()));
      if (header.nlmsg_seq != seq_) continue;  // the rest of an earlier answer given up on
      if (header.nlmsg_type == NLMSG_ERROR) {
        const int code = payload.size() >= sizeof(int) ? copyOf<int>(payload) : -EBADMSG;
        return std::unexpected(answerError(code < 0 ? code : -EBADMSG));
      }
      if (header.nlmsg_type == NLMSG_DONE) {
        // A dump cut short says why in its end message.
        if (payload.size() >= sizeof(int) && copyOf<int>(payload) < 0) {
          return std::unexpected(answerError(copyOf<int>(payload)));
        }
        return sockets;
      }
      if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (auto socket = parseSocket(payload, kind, port)) sockets.push_back(*socket);
      if (sockets.size() > kMaxSockets) return fail("recv NETLINK_SOCK_DIAG: too many sockets on one port");
    }
  }
}

}  // namespace verdanth::platform
