/*
 * Treats one fuzz input as a Redis INFO reply and aborts when the parsers break a rule. The length
 * read from the header line decides how much of the rest is payload, and that same slice goes
 * through both the key/value splitter and the metrics builder.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "internal/collector/redis_check.h"

// The INFO reply as the check reads it: the first line is the bulk header,
// the announced number of bytes after it (as far as they go) the payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace verdanth::collector;
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  std::size_t newline = reply.find('\n');
  // Without a line feed the whole input is the line and the payload below is empty.
  std::string_view line = reply.substr(0, newline == std::string_view::npos ? reply.size() : newline + 1);
  BulkHeader header = readBulkHeader(line);
  if (header.kind != BulkHeader::Kind::Payload && header.length != 0) std::abort();
  if (header.length > kMaxInfoBytes) std::abort();
  // substr clamps the count: a header announcing 100 bytes with 10 left yields those 10.
  std::string_view payload = reply.substr(line.size(), header.length);

  for (const auto& [key, value] : parseKVLines(payload, ":")) {
    if (key.empty() || key.front() == '#' || key.find('\n') != std::string::npos ||
        key.find(':') != std::string::npos) {
      std::abort();
    }
    if (value.find('\n') != std::string::npos || value.ends_with('\r')) std::abort();
  }

  static const std::set<std::string> kKeys{"used_memory",     "maxmemory",     "connected_clients", "keyspace_hits",
                                           "keyspace_misses", "hit_rate",      "evicted_keys",      "ops_per_sec",
                                           "uptime",          "mem_frag_ratio"};
  verdanth::payload::MetricsMap metrics = redisMetrics(payload);
  // Six metrics are expected even from an empty payload; the other four may be absent.
  if (metrics.size() > kKeys.size() || metrics.size() < 6) std::abort();
  for (const auto& [key, value] : metrics) {
    if (!kKeys.contains(key)) std::abort();
    if (const double* number = std::get_if<double>(&value.get()); number != nullptr && !std::isfinite(*number)) {
      std::abort();
    }
  }
  return 0;
}
