/*
 * Checks the JSON that writeReport makes from a HostPayload: exact bytes for a full and an empty
 * report, and an error for a number that JSON cannot hold. sampleReport builds the full report and
 * kSampleJson is its expected text, so the two must change together. The other tests start from
 * the same sample, decode its text again, or reuse one output string to see that nothing of an
 * earlier report stays behind.
 */
#include "internal/payload/report_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace verdanth::payload {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two services in the states a real pass produces: a native HTTP check that
// failed with a server's error text, and a Redis check in a container with
// the enrichment map; plus a bare entry with an image and no container.
HostPayload sampleReport() {
  HostPayload report;
  report.Hostname = "web-01";
  report.IpAddress = "10.0.0.5";
  report.OsInfo = "Debian GNU/Linux 12 (bookworm)";
  report.CollectedAt = "2024-05-01T03:04:05Z";
  // Values picked for their spelling in JSON: 25 stays without a fraction, 0.0000001 becomes 1e-7,
  // and the load average without a value becomes null instead of being left out.
  report.System = SystemMetrics{
      .CpuUsage = 25,
      .MemoryUsage = 12.5,
      .DiskUsage = 0.0000001,
      .Load1m = 0.5,
      .Load5m = std::nullopt,
      .Load15m = 1.25,
      .BytesSent = 1024,
      .BytesRecv = 2048,
      .DiskReadBps = 0,
      .DiskWriteBps = 4096,
      .UptimeSec = 86400,
      .ProcsTotal = 312,
      .ProcsRunning = 2,
      .MemTotal = 8589934592,
      .MemUsed = 4294967296,
      .DiskTotal = 107374182400,
      .DiskUsed = 53687091200,
  };

  ServicePayload http;
  http.Type = "http";
  http.Name = "주문 API";
  http.Runtime = "native";
  http.Status = "down";
  http.Metrics.set("status_code", std::int64_t{502});
  http.Metrics.set("latency_ms", std::int64_t{0});
  http.Metrics.set("error", "연결 실패: <html> & more");

  ServicePayload redis;
  redis.Type = "redis";
  redis.Name = "cache";
  redis.Runtime = "docker";
  redis.Container = "redis-1";
  redis.Image = "redis:7";
  redis.Status = "up";
  // Set out of order on purpose: the expected text has the keys sorted by byte value, "C" before
  // "a" before "b", whatever the order of the calls.
  redis.Metrics.set("b", std::uint64_t{1});
  redis.Metrics.set("a", true);
  redis.Metrics.set("C", 1.5);
  MetricsMap container;
  container.set("state", "running");
  container.set("mem_usage", std::int64_t{1000});
  container.set("cpu_percent", 3.25);
  redis.Metrics.set("container", std::move(container));

  // The type and name left empty here are still written as "", and the empty metrics as {}, while
  // the container key disappears.
  ServicePayload bare;
  bare.Runtime = "native";
  bare.Image = "nginx:1.25";
  bare.Status = "degraded";

  report.Services = {http, redis, bare};
  return report;
}

constexpr const char* kSampleJson =
    R"j({"hostname":"web-01","ip_address":"10.0.0.5","os_info":"Debian GNU/Linux 12 (bookworm)",)j"
    R"j("collected_at":"2024-05-01T03:04:05Z",)j"
    R"j("system":{"cpu_usage":25,"memory_usage":12.5,"disk_usage":1e-7,"load_1m":0.5,"load_5m":null,)j"
    R"j("load_15m":1.25,"bytes_sent":1024,"bytes_recv":2048,"disk_read_bps":0,"disk_write_bps":4096,)j"
    R"j("uptime_sec":86400,"procs_total":312,"procs_running":2,"mem_total":8589934592,"mem_used":4294967296,)j"
    R"j("disk_total":107374182400,"disk_used":53687091200},)j"
    R"j("services":[)j"
    R"j({"type":"http","name":"주문 API","runtime":"native","status":"down",)j"
    R"j("metrics":{"error":"연결 실패: \u003chtml\u003e \u0026 more","latency_ms":0,"status_code":502}},)j"
    R"j({"type":"redis","name":"cache","runtime":"docker","container":"redis-1","image":"redis:7","status":"up",)j"
    R"j("metrics":{"C":1.5,"a":true,"b":1,"container":{"cpu_percent":3.25,"mem_usage":1000,"state":"running"}}},)j"
    R"j({"type":"","name":"","runtime":"native","image":"nginx:1.25","status":"degraded","metrics":{}}]})j";

// Plain numbers of a default report come out as 0, but the optional load averages as null, so a
// reader can tell "not measured" from a load of zero.
constexpr const char* kEmptyJson =
    R"j({"hostname":"","ip_address":"","os_info":"",)j"
    R"j("system":{"cpu_usage":0,"memory_usage":0,"disk_usage":0,"load_1m":null,"load_5m":null,"load_15m":null,)j"
    R"j("bytes_sent":0,"bytes_recv":0,"disk_read_bps":0,"disk_write_bps":0,"uptime_sec":0,"procs_total":0,)j"
    R"j("procs_running":0,"mem_total":0,"mem_used":0,"disk_total":0,"disk_used":0},"services":[]})j";

TEST(WriteReport, WritesTheWholeReportByteForByte) {
  std::string out;
  ASSERT_TRUE(writeReport(sampleReport(), out).has_value());
  EXPECT_EQ(out, kSampleJson);
}

// No services, no load averages, no timestamp: the array and the nulls are
// still there, the empty timestamp is not.
TEST(WriteReport, WritesAnEmptyReportWithEmptyArrayAndNulls) {
  std::string out;
  ASSERT_TRUE(writeReport(HostPayload{}, out).has_value());
  EXPECT_EQ(out, kEmptyJson);
}

TEST(WriteReport, TextsDecodeToWhatWasEncoded) {
  const HostPayload report = sampleReport();
  std::string out;
  ASSERT_TRUE(writeReport(report, out).has_value());
  const auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["services"][0]["name"], report.Services[0].Name);
  EXPECT_EQ(doc["services"][0]["metrics"]["error"], "연결 실패: <html> & more");
  // Exact equality is intended: the short form 1e-7 must read back as the very same double.
  EXPECT_EQ(doc["system"]["disk_usage"].get<double>(), 0.0000001);
}

TEST(WriteReport, ReusedBufferHoldsOnlyTheLatestReport) {
  std::string out;
  ASSERT_TRUE(writeReport(sampleReport(), out).has_value());
  // The empty report is shorter than the sample, so an unchanged capacity shows that the second
  // call kept the buffer's storage.
  const auto capacity = out.capacity();
  ASSERT_TRUE(writeReport(HostPayload{}, out).has_value());
  EXPECT_EQ(out, kEmptyJson);
  EXPECT_EQ(out.capacity(), capacity);
}

TEST(WriteReport, NonFiniteFloatFailsTheWholeReport) {
  struct Case {
    const char* expected;
    std::function<void(HostPayload&)> spoil;
  };
  const Case cases[] = {
      {"json: cannot encode NaN at system.cpu_usage", [](HostPayload& r) { r.System.CpuUsage = kNaN; }},
      {"json: cannot encode +Inf at system.load_15m", [](HostPayload& r) { r.System.Load15m = kInf; }},
      {"json: cannot encode NaN at services[1].metrics.hit_rate",
       [](HostPayload& r) { r.Services[1].Metrics.set("hit_rate", kNaN); }},
      {"json: cannot encode -Inf at services[1].metrics.container.cpu_percent",
       [](HostPayload& r) {
         // Setting "container" again replaces the sample's map, so the bad number is its sole
         // entry and the error path must lead through the nested map.
         MetricsMap container;
         container.set("cpu_percent", -kInf);
         r.Services[1].Metrics.set("container", std::move(container));
       }},
  };
  for (const auto& c : cases) {
    // Each case spoils its own copy, so one bad value cannot hide the next.
    HostPayload report = sampleReport();
    c.spoil(report);
    // Starts non-empty so that the check for an empty string proves the failed call cleared it.
    std::string out = "left over from the last report";
    const auto result = writeReport(report, out);
    ASSERT_FALSE(result.has_value()) << c.expected;
    EXPECT_EQ(result.error().message, c.expected);
    EXPECT_TRUE(out.empty()) << c.expected;
  }
}

}  // namespace
}  // namespace verdanth::payload
