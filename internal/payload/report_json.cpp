/*
 * Turns one host report into a JSON document, written member by member through a JsonWriter into
 * the caller's string. Writers that can meet a float return false once one cannot be written, and
 * each enclosing writer then stops too, so the failure travels up the call chain. The float is
 * recorded where it occurs, while the path to it is completed on the way out. Objects and arrays
 * stay unclosed on that route, which works only because writeReport empties the string before it
 * returns the error.
 */
#include "internal/payload/report_json.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "internal/platform/text/json.h"

namespace verdanth::payload {

namespace {

using platform::JsonWriter;

// Where encoding stopped: the float that JSON cannot carry and the member
// path to it, built from the leaf outwards, and only on failure.
struct Failure {
  double value = 0;
  std::string path;

  // Puts an enclosing name in front of the path, so calls must run from the innermost member to
  // the outermost. An index joins without a dot: "ratio" under "metrics", "[2]" and "services"
  // grows to "metrics.ratio", "[2].metrics.ratio" and finally "services[2].metrics.ratio".
  void under(std::string_view parent) {
    path.insert(0, path.empty() || path.front() == '[' ? std::string(parent) : std::string(parent) + ".");
  }
};

void stringMember(JsonWriter& w, std::string_view name, std::string_view value) {
  w.key(name);
  w.string(value);
}

// Optional strings are left out entirely when empty.
void nonEmptyMember(JsonWriter& w, std::string_view name, std::string_view value) {
  if (!value.empty()) stringMember(w, name, value);
}

void integerMember(JsonWriter& w, std::string_view name, std::int64_t value) {
  w.key(name);
  w.integer(value);
}

// Records only the value; the caller knows the member's name and must add it to the path.
bool writeFloat(JsonWriter& w, double value, Failure& failure) {
  if (w.number(value)) return true;
  failure.value = value;
  return false;
}

bool floatMember(JsonWriter& w, std::string_view name, double value, Failure& failure) {
  w.key(name);
  if (writeFloat(w, value, failure)) return true;
  failure.path = name;
  return false;
}

// An absent value is still written, as null, so the member keeps its place, unlike an empty
// optional string.
bool optionalMember(JsonWriter& w, std::string_view name, const std::optional<double>& value, Failure& failure) {
  if (value) return floatMember(w, name, *value, failure);
  w.key(name);
  w.null();
  return true;
}

bool writeMap(JsonWriter& w, const MetricsMap& map, Failure& failure) {
  w.beginObject();
  for (const auto& [key, value] : map) {
    w.key(key);
    // Only a float or a nested map can make this false. For a nested map the inner call has
    // already put its own key on the path, so adding this level's key gives "outer.inner".
    const bool ok = std::visit(
        [&](const auto& v) -> bool {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            w.integer(v);
          } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            w.unsignedInteger(v);
          } else if constexpr (std::is_same_v<T, double>) {
            return writeFloat(w, v, failure);
          } else if constexpr (std::is_same_v<T, bool>) {
            w.boolean(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            w.string(v);
          } else {
            // Stops the build if the variant gains an alternative that has no branch here, instead
            // of treating it as a map.
            static_assert(std::is_same_v<T, MetricsMap>);
            return writeMap(w, v, failure);
          }
          return true;
        },
        value.get());
    if (!ok) {
      failure.under(key);
      return false;
    }
  }
  w.endObject();
  return true;
}

bool writeSystem(JsonWriter& w, const SystemMetrics& s, Failure& failure) {
  w.beginObject();
  // The chain stops at the first float that fails, so a later one cannot overwrite the recorded
  // value and path.
  const bool ok =
      floatMember(w, "cpu_usage", s.CpuUsage, failure) && floatMember(w, "memory_usage", s.MemoryUsage, failure) &&
      floatMember(w, "disk_usage", s.DiskUsage, failure) && optionalMember(w, "load_1m", s.Load1m, failure) &&
      optionalMember(w, "load_5m", s.Load5m, failure) && optionalMember(w, "load_15m", s.Load15m, failure);
  if (!ok) {
    failure.under("system");
    return false;
  }
  integerMember(w, "bytes_sent", s.BytesSent);
  integerMember(w, "bytes_recv", s.BytesRecv);
  integerMember(w, "disk_read_bps", s.DiskReadBps);
  integerMember(w, "disk_write_bps", s.DiskWriteBps);
  integerMember(w, "uptime_sec", s.UptimeSec);
  integerMember(w, "procs_total", s.ProcsTotal);
  integerMember(w, "procs_running", s.ProcsRunning);
  integerMember(w, "mem_total", s.MemTotal);
  integerMember(w, "mem_used", s.MemUsed);
  integerMember(w, "disk_total", s.DiskTotal);
  integerMember(w, "disk_used", s.DiskUsed);
  w.endObject();
  return true;
}

bool writeService(JsonWriter& w, const ServicePayload& service, Failure& failure) {
  w.beginObject();
  stringMember(w, "type", service.Type);
  stringMember(w, "name", service.Name);
  stringMember(w, "runtime", service.Runtime);
  nonEmptyMember(w, "container", service.Container);
  nonEmptyMember(w, "image", service.Image);
  stringMember(w, "status", service.Status);
  w.key("metrics");
  if (!writeMap(w, service.Metrics, failure)) {
    failure.under("metrics");
    return false;
  }
  w.endObject();
  return true;
}

bool writeDocument(JsonWriter& w, const HostPayload& report, Failure& failure) {
  w.beginObject();
  stringMember(w, "hostname", report.Hostname);
  stringMember(w, "ip_address", report.IpAddress);
  stringMember(w, "os_info", report.OsInfo);
  nonEmptyMember(w, "collected_at", report.CollectedAt);
  w.key("system");
  if (!writeSystem(w, report.System, failure)) return false;
  w.key("services");
  w.beginArray();
  for (std::size_t i = 0; i < report.Services.size(); ++i) {
    if (!writeService(w, report.Services[i], failure)) {
      // Large enough for a 64-bit index: 20 digits, two brackets and the terminator take 23 bytes.
      char index[32];
      std::snprintf(index, sizeof index, "[%zu]", i);
      failure.under(index);
      failure.under("services");
      return false;
    }
  }
  w.endArray();
  w.endObject();
  return true;
}

// Expects NaN or an infinity. NaN is tested first because its comparison with 0 is false, which
// would label it "-Inf".
const char* floatName(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "+Inf" : "-Inf";
}

}  // namespace

platform::Result<void> writeReport(const HostPayload& report, std::string& out) {
  out.clear();
  platform::JsonWriter w(out);
  Failure failure;
  if (!writeDocument(w, report, failure)) {
    out.clear();
    return platform::fail("json: cannot encode " + std::string(floatName(failure.value)) + " at " + failure.path);
  }
  return {};
}

}  // namespace verdanth::payload
