// Wall and CPU time of one MySQL check against a local MariaDB started from
// tests/peers/mysql-peer.sh: the connector's load (a reference count after
// the first), the name lookup, connect, handshake and login, the ping,
// SHOW GLOBAL STATUS (several hundred rows), the max_connections query and
// the close. CPU time is this process's only; the server's is not counted.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/started_peer.h"
#include "internal/collector/mysql_check.h"
#include "internal/config/config.h"
#include "internal/platform/net/http.h"

namespace {

using namespace verdanth;

bench::StartedPeer& mariadb() {
  static bench::StartedPeer peer("mysql", {"PORT", "USER", "PASSWORD", "SOCKET"});
  return peer;
}

std::string credentials() { return mariadb().get("USER") + ":" + mariadb().get("PASSWORD"); }

std::string tcpDsn(const std::string& options) {
  std::string dsn = credentials() + "@tcp(127.0.0.1:" + mariadb().get("PORT") + ")/";
  return options.empty() ? dsn : dsn + "?" + options;
}

void runChecks(benchmark::State& state, const config::ServiceConfig& service) {
  if (mariadb().port("PORT") <= 0) {
    state.SkipWithError(("no MariaDB: " + mariadb().error()).c_str());
    return;
  }
  platform::HttpClient http;
  collector::CheckContext context{.http = http};
  for (auto _ : state) {
    collector::CheckResult result = collector::collectMySQL(service, context);
    if (result.status != "up") {
      state.SkipWithError("the check was not up");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

config::ServiceConfig withDsn(std::string dsn) {
  config::ServiceConfig service;
  service.Type = "mysql";
  service.DSN = std::move(dsn);
  return service;
}

void BM_MySQLCheckTcp(benchmark::State& state) { runChecks(state, withDsn(tcpDsn(""))); }

// The structured form's default host: "localhost", resolved by us.
void BM_MySQLCheckLocalhost(benchmark::State& state) {
  config::ServiceConfig service;
  service.Type = "mysql";
  service.DB = config::DBConn{
      .Port = mariadb().port("PORT"), .User = mariadb().get("USER"), .Password = mariadb().get("PASSWORD")};
  runChecks(state, service);
}

void BM_MySQLCheckUnixSocket(benchmark::State& state) {
  runChecks(state, withDsn(credentials() + "@unix(" + mariadb().get("SOCKET") + ")/"));
}

void BM_MySQLCheckTls(benchmark::State& state) { runChecks(state, withDsn(tcpDsn("tls=skip-verify"))); }

BENCHMARK(BM_MySQLCheckTcp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MySQLCheckLocalhost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MySQLCheckUnixSocket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MySQLCheckTls)->Unit(benchmark::kMillisecond);

// Fixed counts for the leak check (BENCHMARKS.md): what 100 checks leave
// behind against what one does.
BENCHMARK(BM_MySQLCheckTcp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MySQLCheckTcp)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MySQLCheckTls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MySQLCheckTls)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
