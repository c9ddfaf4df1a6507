#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/collector/check.h"
#include "internal/config/config.h"
#include "internal/payload/payload.h"

namespace verdanth::collector {

// The exchange with a key-value server, written by hand over one connection:
//
//   client  [*2\r\n$4\r\nAUTH\r\n$<bytes>\r\n<password>\r\n]   only with a password;
//   server  one line, not examined                               a wrong password shows at INFO
//   client  INFO\r\n
//   server  $<length>\r\n<payload of exactly length bytes>\r\n    the bulk reply
//
// AUTH goes in the protocol's array form: the password is one bulk string
// whose length counts bytes, so spaces, quotes or line breaks in it are
// taken as written (the inline form splits at spaces and would let a line
// break start a second command). The connect limit covers name resolution;
// after it one deadline bounds every read and write. A reply that is no
// bulk string, or announces more than kMaxInfoBytes, is "INFO 응답 파싱
// 실패"; a null, empty or non-numeric length is "down" with no metrics and
// no error; a payload cut short is "down" with the read error's text.

inline constexpr std::size_t kMaxInfoBytes = 4 * 1024 * 1024;  // a real reply is about 5 KB
inline constexpr std::string_view kInfoParseFailed = "INFO 응답 파싱 실패";

// The check's time limits, fixed for the life of the agent; tests shorten
// them among the context's kindOptions.
struct RedisOptions {
  std::chrono::milliseconds connect{3000};  // name resolution included
  std::chrono::milliseconds exchange{3000};
};

// Connects to redisHostPort(service.Addr), authenticates when
// service.Password is set, and reports ten INFO fields: "up" with them, or
// "down" as above. "hit_rate" and "mem_frag_ratio" are left out when not
// finite, "keyspace_hits" and "keyspace_misses" when their value is not
// finite or beyond the 64-bit integers.
CheckResult collectRedis(const config::ServiceConfig& service, const CheckContext& context);

// service.Addr with the password of a URL form masked.
std::string redisTarget(const config::ServiceConfig& service);

// The address to dial: "localhost:6379" for nothing, else the address
// without a "redis://" or "rediss://" scheme, user and password before the
// last "@", and anything from the first "/". No port is added.
std::string redisHostPort(std::string_view addr);

// What the first line of the reply announces.
struct BulkHeader {
  enum class Kind {
    Invalid,  // not a bulk reply, or longer than kMaxInfoBytes: INFO 응답 파싱 실패
    Empty,    // a length of 0 or less, or not a number: down without an error
    Payload,  // `length` bytes follow
  };
  Kind kind = Kind::Invalid;
  std::size_t length = 0;
};
BulkHeader readBulkHeader(std::string_view line);

// "key<separator>value" lines: carriage returns at a line's end dropped,
// empty lines, lines starting with "#" and lines without a key skipped; the
// value is everything after the first separator; a later key wins.
std::unordered_map<std::string, std::string> parseKVLines(std::string_view text, std::string_view separator);

// The metrics of an INFO payload (the map of a successful check).
payload::MetricsMap redisMetrics(std::string_view info);

}  // namespace verdanth::collector
