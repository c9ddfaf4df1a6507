// Wall and CPU time of one PostgreSQL check (connect, login, ping, seven
// queries, close) against a real local server from
// tests/peers/postgres-peer.sh. CPU time is the whole process's, so the
// thread of a name lookup counts too; the server's does not.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/started_peer.h"
#include "internal/collector/postgres_check.h"
#include "internal/config/dsn.h"
#include "internal/platform/net/http.h"
#include "internal/platform/sql/sql_postgres.h"

namespace {

using namespace verdanth;

const bench::StartedPeer& postgres() {
  static const bench::StartedPeer peer("postgres", {"PLAIN_PORT", "USER", "PASSWORD", "DB"});
  return peer;
}

std::string dsn(const std::string& host, const char* portKey, const std::string& sslmode) {
  const bench::StartedPeer& peer = postgres();
  return "host=" + host + " port=" + peer.get(portKey) + " user=" + peer.get("USER") +
         " password=" + config::pqValue(peer.get("PASSWORD")) + " dbname=" + peer.get("DB") + " sslmode=" + sslmode;
}

void runChecks(benchmark::State& state, const std::string& connectionString) {
  if (!postgres().error().empty()) {
    state.SkipWithError(postgres().error().c_str());
    return;
  }
  config::ServiceConfig service;
  service.Type = "postgres";
  service.DSN = connectionString;
  platform::HttpClient http;
  const collector::CheckContext context{.http = http};
  for (auto _ : state) {
    collector::CheckResult result = collector::collectPostgres(service, context);
    if (result.status != "up" || result.metrics.size() != 10) {
      state.SkipWithError(("check not up with every key: " + result.status).c_str());
      return;
    }
  }
}

void BM_PostgresPlain(benchmark::State& state) { runChecks(state, dsn("127.0.0.1", "PLAIN_PORT", "disable")); }
BENCHMARK(BM_PostgresPlain)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_PostgresByName(benchmark::State& state) { runChecks(state, dsn("localhost", "PLAIN_PORT", "disable")); }
BENCHMARK(BM_PostgresByName)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_PostgresTLS(benchmark::State& state) { runChecks(state, dsn("127.0.0.1", "TLS_PORT", "require")); }
BENCHMARK(BM_PostgresTLS)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The connection alone (lookup, connect, login, close) without the ping and
// the queries: what the queries add is the difference to BM_PostgresPlain.
void BM_PostgresConnectOnly(benchmark::State& state) {
  if (!postgres().error().empty()) {
    state.SkipWithError(postgres().error().c_str());
    return;
  }
  const std::string connectionString = dsn("127.0.0.1", "PLAIN_PORT", "disable");
  for (auto _ : state) {
    auto connection =
        platform::PgConnection::open(connectionString, {}, platform::Deadline::after(std::chrono::seconds(4)));
    if (!connection) {
      state.SkipWithError(connection.error().message.c_str());
      return;
    }
  }
}
BENCHMARK(BM_PostgresConnectOnly)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
