/*
 * Checks a Redis server by sending INFO over a plain connection and turning the text of the reply
 * into metrics. collectRedis dials what redisHostPort makes of the address, sends AUTH if there is
 * a password, and lets readBulkHeader decide from the first line whether a payload is to be read.
 * That payload goes through parseKVLines into a map, from which redisMetrics picks and converts
 * its fields. Each call dials its own connection.
 */
#include "internal/collector/redis_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "internal/collector/numparse.h"
#include "internal/platform/net/conn.h"
#include "internal/platform/net/url.h"
#include "internal/platform/text/text.h"

namespace verdanth::collector {
namespace {

constexpr std::string_view kDefaultAddress = "localhost:6379";
// A reply line beyond one read buffer is no reply of this exchange.
constexpr std::size_t kMaxReplyLine = platform::Conn::kReadChunk;

// The password "s3 x" is sent as $4 followed by its four bytes, so the space needs no quoting.
std::string authCommand(std::string_view password) {
  std::string command = "*2\r\n$4\r\nAUTH\r\n$" + std::to_string(password.size()) + "\r\n";
  command.append(password).append("\r\n");
  return command;
}

// A count the server sent as a float: truncated toward zero, and held to
// the nearest 64-bit bound when no 64-bit integer holds it (the conversion
// would be undefined); "nan" counts nothing.
std::int64_t truncatedCount(double value) {
  constexpr double kLimit = 0x1p63;
  if (std::isnan(value)) return 0;
  // 2^63 itself is one past the largest 64-bit integer, hence >= here; -2^63 does fit, hence the
  // strict < below.
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The report carries finite numbers only: "nan" reads as 0 and an infinity
// as the largest double of its sign.
double finiteRatio(double value) {
  if (std::isnan(value)) return 0;
  return std::clamp(value, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
}

}  // namespace

std::string redisHostPort(std::string_view addr) {
  if (addr.empty()) return std::string(kDefaultAddress);
  if (addr.starts_with("redis://")) addr.remove_prefix(8);
  if (addr.starts_with("rediss://")) addr.remove_prefix(9);
  if (std::size_t at = addr.rfind('@'); at != std::string_view::npos) addr.remove_prefix(at + 1);
  if (std::size_t slash = addr.find('/'); slash != std::string_view::npos) addr = addr.substr(0, slash);
  return addr.empty() ? std::string(kDefaultAddress) : std::string(addr);
}

BulkHeader readBulkHeader(std::string_view line) {
  if (line.empty() || line.front() != '$') return {};
  // atoiSafe gives 0 for text that is no number, so "$abc", "$0" and the null reply "$-1" all come
  // out as Empty.
  std::int64_t length = atoiSafe(platform::trim(line.substr(1)));
  if (length <= 0) return {BulkHeader::Kind::Empty, 0};
  // Lengths of 0 or less are gone by now, so the cast cannot make a huge number of a negative one.
  // The bound also limits the buffer collectRedis allocates: 4194304 passes, 4194305 does not.
  if (static_cast<std::uint64_t>(length) > kMaxInfoBytes) return {};
  return {BulkHeader::Kind::Payload, static_cast<std::size_t>(length)};
}

std::unordered_map<std::string, std::string> parseKVLines(std::string_view text, std::string_view separator) {
  std::unordered_map<std::string, std::string> pairs;
  platform::Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t at = line.find(separator);
    if (at == std::string_view::npos || at == 0) continue;
    pairs.insert_or_assign(std::string(line.substr(0, at)), std::string(line.substr(at + separator.size())));
  }
  return pairs;
}

payload::MetricsMap redisMetrics(std::string_view info) {
  auto fields = parseKVLines(info, ":");
  // Returns a view into the map, so fields must stay unchanged while the views are in use. A
  // missing field reads as empty text, which the converters turn into 0.
  auto field = [&fields](const char* name) -> std::string_view {
    auto found = fields.find(name);
    return found == fields.end() ? std::string_view() : std::string_view(found->second);
  };
  double hits = atofSafe(field("keyspace_hits"));
  double misses = atofSafe(field("keyspace_misses"));
  double total = misses + hits;
  // 2 hits and 1 miss give 66.67, reported as 66.7; a server with no lookups yet counts as 100 and
  // avoids 0/0.
  double hitRate = total > 0 ? hits / total * 100 : 100;

  payload::MetricsMap metrics;
  metrics.set("used_memory", atoiSafe(field("used_memory")));
  metrics.set("maxmemory", atoiSafe(field("maxmemory")));
  metrics.set("connected_clients", atoiSafe(field("connected_clients")));
  metrics.set("keyspace_hits", truncatedCount(hits));
  metrics.set("keyspace_misses", truncatedCount(misses));
  // No rate can be told from an infinite or "nan" count: left out.
  if (double rate = roundF(hitRate, 1); std::isfinite(rate)) metrics.set("hit_rate", rate);
  metrics.set("evicted_keys", atoiSafe(field("evicted_keys")));
  metrics.set("ops_per_sec", atoiSafe(field("instantaneous_ops_per_sec")));
  metrics.set("uptime", atoiSafe(field("uptime_in_seconds")));
  metrics.set("mem_frag_ratio", finiteRatio(atofSafe(field("mem_fragmentation_ratio"))));
  return metrics;
}

CheckResult collectRedis(const config::ServiceConfig& service, const CheckContext& context) {
  const RedisOptions& limits = optionsOf<RedisOptions>(context);
  auto conn =
      platform::Conn::dialTcp(redisHostPort(service.Addr), platform::Deadline::after(limits.connect), context.resolver);
  if (!conn) return down(conn.error().message);
  // Begins only once connected, so with the default limits a check can take 3 s to connect and 3 s
  // more to exchange.
  auto deadline = platform::Deadline::after(limits.exchange);

  // The AUTH answer has to be taken off the connection, or the readLine after INFO would return it
  // in place of the bulk header.
  if (!service.Password.empty()) {
    // Whatever answers AUTH, or fails to, the INFO reply tells.
    if (conn->writeAll(authCommand(service.Password), deadline)) (void)conn->readLine(kMaxReplyLine, deadline);
  }
  if (!conn->writeAll("INFO\r\n", deadline)) return down(std::string(kInfoParseFailed));
  auto line = conn->readLine(kMaxReplyLine, deadline);
  if (!line) return down(std::string(kInfoParseFailed));
  BulkHeader header = readBulkHeader(*line);
  if (header.kind == BulkHeader::Kind::Invalid) return down(std::string(kInfoParseFailed));
  if (header.kind == BulkHeader::Kind::Empty) return {std::string(kStatusDown), {}};

  std::string payload(header.length, '\0');
  if (auto read = conn->readFull(payload, deadline); !read) return down(read.error().message);
  return {std::string(kStatusUp), redisMetrics(payload)};
}

std::string redisTarget(const config::ServiceConfig& service) { return platform::redactUrl(service.Addr); }

}  // namespace verdanth::collector
