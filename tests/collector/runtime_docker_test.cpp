// The container engine enrichment against a scripted engine on a unix
// socket: document decoding, the CPU formula, the request path, limits.
#include "internal/collector/runtime_docker.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "tests/support/fake_engine.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeEngine;
using testsupport::ScriptedResponse;
using Inspect = dockerInspectJSON;
using Stats = dockerStatsJSON;

// A configured path comes back unchanged; only the empty string is replaced.
TEST(DockerSock, AnEmptyValueMeansTheDefaultSocket) {
  EXPECT_EQ(dockerSock(""), "/var/run/docker.sock");
  EXPECT_EQ(dockerSock("/run/podman/podman.sock"), "/run/podman/podman.sock");
}

TEST(ContainerPath, TheNameIsOneEncodedSegment) {
  // A want of nullopt means the name yields no path at all, so there is nothing to request.
  struct Case {
    std::string_view name;
    std::optional<std::string> want;
  };
  // One leading slash is dropped, then each byte outside letters, digits and "-._~" is
  // percent-encoded. "//web" therefore keeps its second slash as %2F, and a three-byte character
  // becomes three escapes. Names that are empty, "." or ".." after the drop are refused: dots need
  // no encoding, so they would stay live path segments. "..." is an ordinary name and passes.
  const Case cases[] = {
      {"web", "/containers/web/json"},
      {"my_app-1.2~x", "/containers/my_app-1.2~x/json"},
      {"194680544e1e1a2621d2b38351176c66", "/containers/194680544e1e1a2621d2b38351176c66/json"},
      {"/web", "/containers/web/json"},  // the engine's own listing form
      {"//web", "/containers/%2Fweb/json"},
      {"../../info", "/containers/..%2F..%2Finfo/json"},
      {"a/b?c#d e%", "/containers/a%2Fb%3Fc%23d%20e%25/json"},
      {"...", "/containers/.../json"},
      {"\xED\x95\x9C\x01", "/containers/%ED%95%9C%01/json"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"/..", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(containerPath(c.name, "json"), c.want) << c.name;
}

// One document and the record it must produce. The record type is a parameter so that the inspect
// and stats tables share the checks below.
template <class Record>
struct DecodeCase {
  std::string_view doc;
  std::optional<Record> want;  // none: the document does not decode
};

// Compares success first and looks at the record only when decoding should succeed, so its content
// after a failure is left unspecified. The ASSERT returns from this helper, which ends the
// remaining cases of that table.
template <class Record>
void expectDecoded(std::span<const DecodeCase<Record>> cases) {
  for (const DecodeCase<Record>& c : cases) {
    // A new record for each case, because decoding adds to what is already there: a reused one
    // would carry fields over from the previous document.
    Record record;
    auto decoded = decodeDocument(c.doc, record);
    ASSERT_EQ(decoded.has_value(), c.want.has_value()) << c.doc;
    if (c.want) {
      EXPECT_EQ(record, *c.want) << c.doc;
    }
  }
}

TEST(DecodeDocument, InspectFieldsAndTheirTypes) {
  using Case = DecodeCase<Inspect>;
  // What a document leaves behind when it sets no field: empty strings, false and 0.
  const Inspect zero{};
  // A null leaves its field at the default, while a value of another type fails the whole
  // document. RestartCount takes integer notation within signed 64 bits: 9223372036854775807
  // decodes and one more does not, and 1.0 and 1e2 are refused although their values are whole.
  // Trailing data, a byte order mark and invalid UTF-8 are refused as well.
  const Case cases[] = {
      {R"({"Id":"9f","Name":"/web","State":{"Status":"running","Running":true,"Paused":false,
          "Health":{"Status":"healthy","FailingStreak":0,"Log":[{"ExitCode":0,"Output":""}]}},
          "Config":{"Image":"localhost/web:1","Env":["A=B"],"Labels":null},"RestartCount":3})",
       Inspect{{"running", true, {"healthy"}}, {"localhost/web:1"}, 3}},
      // An unknown name's error document matches no field.
      {testsupport::kNoSuchContainer, zero},
      {"null", zero},
      {R"({"State":null,"Config":{"Image":null},"RestartCount":null})", zero},
      {R"({"State":{"Status":null,"Running":null,"Health":null}})", zero},
      {R"({"RestartCount":-2})", Inspect{{}, {}, -2}},
      {R"({"RestartCount":9223372036854775807})", Inspect{{}, {}, 9223372036854775807}},
      // A repeated key counts again: records add up, later scalars win.
      {R"({"State":{"Status":"running"},"State":{"Running":true},"RestartCount":1,"RestartCount":2})",
       Inspect{{"running", true, {}}, {}, 2}},
      // Keys are whole: a dot inside one is no path, and deeper copies of
      // known names under unknown keys are not read.
      {R"({"State.Status":"x","Other":{"State":{"Status":5}},"Mounts":[{"State":1}],"Config":{"Image.x":"y"}})", zero},
      {" {\"Config\":{\"Image\":\"\xED\x95\x9C\"}}\n ", Inspect{{}, {"\xED\x95\x9C"}, 0}},
      {R"({"RestartCount":1.5})", std::nullopt},
      {R"({"RestartCount":1.0})", std::nullopt},
      {R"({"RestartCount":1e2})", std::nullopt},
      {R"({"RestartCount":9223372036854775808})", std::nullopt},
      {R"({"RestartCount":"3"})", std::nullopt},
      {R"({"RestartCount":true})", std::nullopt},
      {R"({"State":{"Running":"true"}})", std::nullopt},
      {R"({"State":{"Running":1}})", std::nullopt},
      {R"({"State":{"Status":5}})", std::nullopt},
      {R"({"State":{"Health":"healthy"}})", std::nullopt},
      {R"({"State":{"Health":{"Status":[]}}})", std::nullopt},
      {R"({"State":"running"})", std::nullopt},
      {R"({"State":[]})", std::nullopt},
      {R"({"Config":{"Image":{"Name":"x"}}})", std::nullopt},
      {"[]", std::nullopt},
      {"\"running\"", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"{} {}", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{\"State\":{\"Status\":\"\xFF\"}}", std::nullopt},
      {R"({"RestartCount":1e400})", std::nullopt},
  };
  // The span is spelled out because template deduction does not convert an array to a span.
  expectDecoded(std::span<const DecodeCase<Inspect>>(cases));
}

TEST(DecodeDocument, StatsFieldsAndTheirTypes) {
  using Case = DecodeCase<Stats>;
  // PreCPUStats stays at its default here, since the document sends a previous total of 0 and no
  // system figure.
  Stats recorded;  // the shape the engine under test sends, trimmed
  recorded.CPUStats = {{102752121, {574490, 102177631}}, 322767581615, 2};
  recorded.MemoryStats = {757760, 25275953152};
  // The previous sample in this document carries a string as its percpu_usage and -1 as its
  // online_cpus. It still decodes, so those two keys are not read under precpu_stats, unlike under
  // cpu_stats.
  Stats sampled;
  sampled.CPUStats = {{200, {}}, 5000, 0};
  sampled.PreCPUStats = {{100, {}}, 3000, 0};
  // The largest values that fit: 64 bits for the total and 32 bits for the CPU count. Among the
  // refused documents below, 18446744073709551616 is one past the first and 5000000000 is beyond
  // the second.
  Stats widest;
  widest.CPUStats = {{18446744073709551615u, {}}, 0, 4294967295u};
  const Case cases[] = {
      {R"({"read":"2026-12-15T03:46:49Z","preread":"0001-01-01T00:00:00Z","pids_stats":{"current":2},
          "cpu_stats":{"cpu_usage":{"total_usage":102752121,"percpu_usage":[574490,102177631],
          "usage_in_kernelmode":44000000},"system_cpu_usage":322767581615,"online_cpus":2,"cpu":0,
          "throttling_data":{"periods":0}},"precpu_stats":{"cpu_usage":{"total_usage":0},"cpu":0},
          "memory_stats":{"usage":757760,"limit":25275953152},"networks":{"network":{"rx_bytes":0}}})",
       recorded},
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":200},"system_cpu_usage":5000},
          "precpu_stats":{"cpu_usage":{"total_usage":100,"percpu_usage":"ignored"},"system_cpu_usage":3000,
          "online_cpus":-1}})",
       sampled},
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":18446744073709551615},"online_cpus":4294967295}})", widest},
      {R"({"cpu_stats":{"cpu_usage":{"percpu_usage":null}},"memory_stats":{}})", Stats{}},
      // A repeated list replaces the earlier one.
      {R"({"cpu_stats":{"cpu_usage":{"percpu_usage":[1,2,3],"percpu_usage":[4]}}})",
       [] {
         // The second list leaves {4}, not four entries. Appending would inflate the length, which
         // the CPU formula uses as a CPU count when there is no online count.
         Stats s;
         s.CPUStats.CPUUsage.PercpuUsage = {4};
         return s;
       }()},
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":-1}}})", std::nullopt},
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":1.5}}})", std::nullopt},
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":18446744073709551616}}})", std::nullopt},
      {R"({"cpu_stats":{"online_cpus":5000000000}})", std::nullopt},
      {R"({"cpu_stats":{"online_cpus":-0}})", std::nullopt},
      {R"({"cpu_stats":{"cpu_usage":{"percpu_usage":[1,-2]}}})", std::nullopt},
      {R"({"cpu_stats":{"cpu_usage":{"percpu_usage":[1.5]}}})", std::nullopt},
      {R"({"cpu_stats":{"cpu_usage":{"percpu_usage":[[1]]}}})", std::nullopt},
      {R"({"cpu_stats":{"cpu_usage":{"percpu_usage":{"0":1}}}})", std::nullopt},
      {R"({"precpu_stats":{"system_cpu_usage":"5"}})", std::nullopt},
      {R"({"memory_stats":{"limit":false}})", std::nullopt},
      {R"({"memory_stats":[]})", std::nullopt},
      {"", std::nullopt},  // a stopped container's stats answer
  };
  expectDecoded(std::span<const DecodeCase<Stats>>(cases));
}

// The result is the total delta over the system delta, times the CPU count, times 100. In the
// first case that is 1000 / 20000 * 2 * 100 = 10. The counters are unsigned, so one that went down
// has to give 0 before it is subtracted; the difference would otherwise wrap to a huge number.
TEST(CpuPercent, Formula) {
  struct Case {
    const char* name;
    std::uint64_t total, preTotal, system, preSystem;
    std::uint32_t online;
    std::size_t percpu;
    double want;
  };
  const Case cases[] = {
      {"a twentieth of the system delta on 2 CPUs", 1100, 100, 30000, 10000, 2, 0, 10},
      {"no online count: one CPU per list entry", 1100, 100, 30000, 10000, 0, 4, 20},
      {"no online count and no list: one CPU", 1100, 100, 30000, 10000, 0, 0, 5},
      {"the online count wins over the list", 1100, 100, 30000, 10000, 1, 4, 5},
      {"total unchanged", 500, 500, 30000, 10000, 2, 0, 0},
      {"total went down", 400, 500, 30000, 10000, 2, 0, 0},
      {"zero system delta", 1100, 100, 10000, 10000, 2, 0, 0},
      {"system went down", 1100, 100, 9000, 10000, 2, 0, 0},
      // No previous sample: the average since the container started.
      {"previous sample all zero", 102752121, 0, 322767581615, 0, 2, 0, 0.06366941840061474},
  };
  for (const Case& c : cases) {
    Stats stats;
    stats.CPUStats.CPUUsage.TotalUsage = c.total;
    // Only the length of this list matters to the expected values; the entries are filler.
    stats.CPUStats.CPUUsage.PercpuUsage.assign(c.percpu, 1);
    stats.CPUStats.SystemUsage = c.system;
    stats.CPUStats.OnlineCPUs = c.online;
    stats.PreCPUStats.CPUUsage.TotalUsage = c.preTotal;
    stats.PreCPUStats.SystemUsage = c.preSystem;
    EXPECT_DOUBLE_EQ(stats.cpuPercent(), c.want) << c.name;
  }
}

// A scripted engine and a context pointing at it, with short limits.
class DockerStatsTest : public ::testing::Test {
 protected:
  // The 300 ms limits keep the cases with a silent or stalled engine short. The scripted 2 s pause
  // further down must stay longer than the request limit, or that case would no longer time out.
  DockerStatsTest() {
    checks_.context.engineSocket = engine_.socket();
    checks_.context.limits.engineConnect = 300ms;
    checks_.context.limits.engineRequest = 300ms;
  }

  ContainerStats ask(std::string_view name = "web") { return dockerStats(name, checks_.context); }
  // The request targets in order of arrival, as the engine received them, so the encoding is
  // checked on the wire.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& request : engine_.server().requests()) out.push_back(request.target);
    return out;
  }

  FakeEngine engine_;
  testsupport::TestChecks checks_;
};

const std::string kRunning =
    R"({"State":{"Status":"running","Running":true,"Health":{"Status":"healthy"}},
        "Config":{"Image":"localhost/web:1"},"RestartCount":1})";
// Has no online_cpus, so the two list entries give the CPU count: 1000 / 20000 * 2 * 100 = 10 %.
// Memory is 16777216 of 67108864 bytes, which is 25 %. The expected maps below rely on these
// figures.
const std::string kSampled =
    R"({"cpu_stats":{"cpu_usage":{"total_usage":2000,"percpu_usage":[1000,1000]},"system_cpu_usage":40000},
        "precpu_stats":{"cpu_usage":{"total_usage":1000},"system_cpu_usage":20000},
        "memory_stats":{"usage":16777216,"limit":67108864}})";

// Builds an expected map in one expression. Integers need their exact type spelled out by the
// caller, signed for restarts and unsigned for mem_bytes.
payload::MetricsMap metricsOf(std::initializer_list<std::pair<const char*, payload::MetricValue>> entries) {
  payload::MetricsMap map;
  for (const auto& [key, value] : entries) map.set(key, value);
  return map;
}

TEST_F(DockerStatsTest, RunningContainerOnOneConnection) {
  // The first response answers the state request and the second the stats request.
  engine_.serve({.body = kRunning}, {.body = kSampled});
  ContainerStats stats = ask();
  ASSERT_TRUE(stats.metrics);
  EXPECT_EQ(*stats.metrics, metricsOf({{"status", "running"},
                                       {"restarts", std::int64_t{1}},
                                       {"health", "healthy"},
                                       {"cpu_pct", 10.0},
                                       {"mem_bytes", std::uint64_t{16777216}},
                                       {"mem_pct", 25.0}}));
  EXPECT_EQ(stats.state, "running");
  EXPECT_EQ(stats.image, "localhost/web:1");

  auto requests = engine_.server().requests();
  // Fatal, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/containers/web/json");
  // With stream=false the engine sends one document and ends the response; by default it would
  // keep sending samples.
  EXPECT_EQ(requests[1].target, "/containers/web/stats?stream=false");
  // Both requests must share a connection, so the first response has to be read to its end before
  // the second request goes out.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(*request.header("Host"), "docker");
  }
}

TEST_F(DockerStatsTest, WhatTheStateDocumentDecides) {
  // The request count tells apart two ways of lacking usage figures: stats that were not asked for
  // (1) and stats that were asked for but could not be used (2).
  struct Case {
    const char* name;
    ScriptedResponse inspect;
    ScriptedResponse stats;
    payload::MetricsMap want;
    std::size_t requests;
  };
  // The Running flag decides whether stats are requested, not the status text: a paused container
  // has it set and gets its usage read. An empty health status adds no key. When the stats answer
  // is unusable or late, the state part of the map is kept and only the usage keys are dropped.
  // Without a memory limit there is nothing to divide by, so mem_pct is left out while cpu_pct is
  // still reported as 0.
  const Case cases[] = {
      {"stopped: no stats request",
       {.body = R"({"State":{"Status":"exited","Running":false,"Health":{"Status":"unhealthy"}},"RestartCount":4})"},
       {.body = kSampled},
       metricsOf({{"status", "exited"}, {"restarts", std::int64_t{4}}, {"health", "unhealthy"}}),
       1},
      {"paused but running: usage read",
       {.body = R"({"State":{"Status":"paused","Running":true,"Health":{"Status":""}}})"},
       {.body = kSampled},
       metricsOf({{"status", "paused"},
                  {"restarts", std::int64_t{0}},
                  {"cpu_pct", 10.0},
                  {"mem_bytes", std::uint64_t{16777216}},
                  {"mem_pct", 25.0}}),
       2},
      {"no memory limit: no mem_pct",
       {.body = R"({"State":{"Status":"running","Running":true}})"},
       {.body = R"({"memory_stats":{"usage":5}})"},
       metricsOf(
           {{"status", "running"}, {"restarts", std::int64_t{0}}, {"cpu_pct", 0.0}, {"mem_bytes", std::uint64_t{5}}}),
       2},
      {"stats of the wrong type: usage left out",
       {.body = R"({"State":{"Status":"running","Running":true}})"},
       {.body = R"({"memory_stats":{"usage":-5}})"},
       metricsOf({{"status", "running"}, {"restarts", std::int64_t{0}}}),
       2},
      {"stats answered with an empty body",
       {.body = R"({"State":{"Status":"running","Running":true}})"},
       {.status = 200},
       metricsOf({{"status", "running"}, {"restarts", std::int64_t{0}}}),
       2},
      {"stats never answered",
       {.body = R"({"State":{"Status":"running","Running":true}})"},
       {.neverAnswer = true},
       metricsOf({{"status", "running"}, {"restarts", std::int64_t{0}}}),
       2},
      {"an unknown name's error document",
       {.status = 404, .body = testsupport::kNoSuchContainer},
       {.status = 404},
       metricsOf({{"status", ""}, {"restarts", std::int64_t{0}}}),
       1},
  };
  for (const Case& c : cases) {
    // A new engine for each case starts its request count at zero and keeps a connection left
    // hanging by one case away from the next. The fixture's own engine is not contacted here.
    FakeEngine engine;
    checks_.context.engineSocket = engine.socket();
    engine.serve(c.inspect, c.stats);
    ContainerStats stats = ask();
    ASSERT_TRUE(stats.metrics) << c.name;
    EXPECT_EQ(*stats.metrics, c.want) << c.name;
    EXPECT_EQ(engine.server().requestCount(), c.requests) << c.name;
  }
}

// Without a readable state document the map is absent, which differs from the map with an empty
// status that an unknown name gives. State and image stay empty too.
TEST_F(DockerStatsTest, NoMapWhenTheStateCannotBeRead) {
  struct Case {
    const char* name;
    ScriptedResponse inspect;
  };
  // The 500 answer fails because its body is not JSON; the 404 in the test above has a body that
  // decodes and does produce a map. In the last case the padding alone is 1048576 bytes, so the
  // keys and quotes around it push the document past 1 MiB although it is valid JSON.
  const Case cases[] = {
      {"wrong type", {.body = R"({"State":{"Running":"yes"}})"}},
      {"garbage", {.status = 500, .body = "<html>engine trouble</html>"}},
      {"empty body", {.status = 200}},
      {"never answered", {.neverAnswer = true}},
      {"headers then a stalled body", {.body = kRunning, .pauseAfterBodyBytes = 10, .pauseInBody = 2s}},
      {"body shorter than announced", {.body = kRunning, .contentLength = kRunning.size() + 100, .close = true}},
      {"body over 1 MiB", {.body = R"({"Pad":")" + std::string(1 << 20, 'x') + R"(","State":{}})"}},
  };
  for (const Case& c : cases) {
    FakeEngine engine;
    checks_.context.engineSocket = engine.socket();
    // A good stats answer is on offer, so the count of 1 below shows that a failed state request
    // is neither repeated nor followed by a stats request.
    engine.serve(c.inspect, {.body = kSampled});
    ContainerStats stats = ask();
    EXPECT_FALSE(stats.metrics) << c.name;
    EXPECT_EQ(stats.state, "") << c.name;
    EXPECT_EQ(stats.image, "") << c.name;
    EXPECT_EQ(engine.server().requestCount(), 1u) << c.name;
  }
}

TEST_F(DockerStatsTest, NoEngine) {
  // Nothing listens at this path, so connecting fails.
  checks_.context.engineSocket = engine_.socket() + ".absent";
  EXPECT_FALSE(ask().metrics);
  // The path is 206 characters long, while a unix socket address on Linux holds 108 bytes. It must
  // be reported as no engine, not cut short to a different path.
  checks_.context.engineSocket = "/" + std::string(200, 'x') + ".sock";  // too long for a socket address
  EXPECT_FALSE(ask().metrics);
}

TEST_F(DockerStatsTest, TheNameCannotReachAnotherPath) {
  engine_.serve({.body = kRunning}, {.body = kSampled});
  // These are the names for which containerPath gives no path.
  for (const char* refused : {"", "/", ".", "..", "/.."}) {
    EXPECT_FALSE(ask(refused).metrics) << refused;
  }
  // Checked before the accepted names below add requests of their own.
  EXPECT_EQ(engine_.server().requestCount(), 0u);

  ASSERT_TRUE(ask("/web").metrics);
  ASSERT_TRUE(ask("../info?x=1#y").metrics);
  // The "?" and "#" of the name arrive as %3F and %23, so the only query the engine sees is the
  // stream=false of the stats request. "/web" reaches the same path as "web".
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/containers/web/json",
                           "/containers/web/stats?stream=false",
                           "/containers/..%2Finfo%3Fx%3D1%23y/json",
                           "/containers/..%2Finfo%3Fx%3D1%23y/stats?stream=false",
                       }));
}

}  // namespace
}  // namespace verdanth::collector
