// CPU of the database checks with kept connections (DB_CONN_MAX_AGE_SEC)
// against a new login every pass, and of a pass of service checks only
// against its floor.
//
// The floor does what the five checks (HTTP, Nginx, Redis, PostgreSQL,
// MySQL) ask of their servers, written plainly on kept connections: one
// libcurl handle per URL with keep-alive, the Redis INFO over one socket,
// libpq's blocking calls for the ping and the seven queries, the
// connector's for the ping and the two status queries, each answer read
// and its figures taken out. No time limits, no checks of what came back
// beyond that, no threads.
//
// Peers: nginx, Redis, PostgreSQL and MariaDB of tests/peers/, started for
// this program and stopped at its end. CPU is the whole process's (the
// agent's lanes are threads); the servers' is not counted. Each iteration
// runs the sides in turn, so a busy machine weighs on them alike.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bench/started_peer.h"
#include "internal/collector/check_kinds.h"
#include "internal/collector/check_runner.h"
#include "internal/collector/kept_connections.h"
#include "internal/collector/mysql_check.h"
#include "internal/collector/postgres_check.h"
#include "internal/collector/services.h"
#include "internal/config/config.h"
#include "internal/config/dsn.h"
#include "internal/platform/net/http.h"
#include "internal/platform/os/file.h"
#include "internal/platform/os/handle.h"

namespace {

using namespace verdanth;
using namespace std::chrono_literals;

// The package's settings: four lanes, connections kept for a minute.
constexpr std::size_t kPackageLanes = 4;
constexpr auto kPackageMaxAge = 60s;

double processCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// --- peers ---------------------------------------------------------------------

bench::StartedPeer& nginx() {
  static bench::StartedPeer peer("nginx", {"HTTP_PORT"});
  return peer;
}
bench::StartedPeer& redis() {
  static bench::StartedPeer peer("redis", {"PORT"});
  return peer;
}
bench::StartedPeer& postgres() {
  static bench::StartedPeer peer("postgres", {"PLAIN_PORT", "USER", "PASSWORD", "DB"});
  return peer;
}
bench::StartedPeer& mariadb() {
  static bench::StartedPeer peer("mysql", {"PORT", "USER", "PASSWORD"});
  return peer;
}

bool peersReady(benchmark::State& state, std::initializer_list<bench::StartedPeer*> peers) {
  for (bench::StartedPeer* peer : peers) {
    if (peer->state() == nullptr) {
      state.SkipWithError(peer->error().c_str());
      return false;
    }
  }
  return true;
}

std::string nginxURL(const char* path) { return "http://127.0.0.1:" + nginx().get("HTTP_PORT") + path; }

std::string postgresConnInfo() {
  return "host=127.0.0.1 port=" + postgres().get("PLAIN_PORT") + " user=" + postgres().get("USER") +
         " password=" + config::pqValue(postgres().get("PASSWORD")) + " dbname=" + postgres().get("DB") +
         " sslmode=disable gssencmode=disable";
}

config::ServiceConfig postgresEntry() { return {.Type = "postgres", .Name = "db", .DSN = postgresConnInfo()}; }

config::ServiceConfig mysqlEntry() {
  return {.Type = "mysql",
          .Name = "legacy",
          .DSN = mariadb().get("USER") + ":" + mariadb().get("PASSWORD") + "@tcp(127.0.0.1:" + mariadb().get("PORT") +
                 ")/"};
}

std::vector<collector::Service> fiveServices() {
  return collector::bindServices({
      {.Type = "http", .Name = "front", .URL = nginxURL("/ok")},
      {.Type = "nginx", .Name = "edge", .StatusURL = nginxURL("/nginx_status")},
      {.Type = "redis", .Name = "cache", .Addr = "127.0.0.1:" + redis().get("PORT")},
      postgresEntry(),
      mysqlEntry(),
  });
}

// --- one database check, kept against fresh -------------------------------------

using Check = collector::CheckResult (*)(const config::ServiceConfig&, const collector::CheckContext&);

void keptOverFresh(benchmark::State& state, Check check, const config::ServiceConfig& service) {
  platform::HttpClient http;
  collector::KeptConnections kept(kPackageMaxAge);
  const collector::CheckContext fresh{.http = http};
  const collector::CheckContext keeping{.http = http, .keptConnections = &kept};
  if (check(service, keeping).status != "up") return state.SkipWithError("the check was not up");
  double freshCpu = 0, keptCpu = 0;
  for (auto _ : state) {
    double t0 = processCpuSeconds();
    bool up = check(service, fresh).status == "up";
    double t1 = processCpuSeconds();
    up = check(service, keeping).status == "up" && up;
    double t2 = processCpuSeconds();
    freshCpu += t1 - t0;
    keptCpu += t2 - t1;
    if (!up) return state.SkipWithError("a check was not up");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fresh_cpu_us"] = freshCpu / n * 1e6;
  state.counters["kept_cpu_us"] = keptCpu / n * 1e6;
  state.counters["ratio"] = freshCpu > 0 ? keptCpu / freshCpu : 0;
}

void BM_PostgresKeptOverFresh(benchmark::State& state) {
  if (!peersReady(state, {&postgres()})) return;
  keptOverFresh(state, collector::collectPostgres, postgresEntry());
}
BENCHMARK(BM_PostgresKeptOverFresh)->Unit(benchmark::kMillisecond);

void BM_MySQLKeptOverFresh(benchmark::State& state) {
  if (!peersReady(state, {&mariadb()})) return;
  keptOverFresh(state, collector::collectMySQL, mysqlEntry());
}
BENCHMARK(BM_MySQLKeptOverFresh)->Unit(benchmark::kMillisecond);

// --- the floor: the five checks written plainly on kept connections ---------

size_t keepBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One URL fetched again and again on one kept connection.
class KeptGet {
 public:
  explicit KeptGet(const std::string& url) : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &body_);
  }
  // The status code, the body in body().
  long get() {
    body_.clear();
    if (curl_easy_perform(curl_.get()) != CURLE_OK) return 0;
    long code = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  [[nodiscard]] const std::string& body() const { return body_; }

 private:
  platform::Handle<CURL, curl_easy_cleanup> curl_;
  std::string body_;
};

// INFO over one kept socket, its bulk reply read whole.
class KeptRedis {
 public:
  explicit KeptRedis(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // The reply's "connected_clients" value, -1 on any failure.
  long info() {
    if (!connected_ || ::write(socket_.get(), "INFO\r\n", 6) != 6) return -1;
    reply_.clear();
    std::size_t want = 0;
    char buffer[16384];
    while (want == 0 || reply_.size() < want) {
      ssize_t got = ::read(socket_.get(), buffer, sizeof buffer);
      if (got <= 0) return -1;
      reply_.append(buffer, static_cast<std::size_t>(got));
      std::size_t headerEnd = reply_.find("\r\n");
      if (want == 0 && headerEnd != std::string::npos) {
        want = headerEnd + 2 + std::strtoul(reply_.c_str() + 1, nullptr, 10) + 2;
      }
    }
    std::size_t at = reply_.find("connected_clients:");
    return at == std::string::npos ? -1 : std::strtol(reply_.c_str() + at + 18, nullptr, 10);
  }

 private:
  platform::UniqueFd socket_;
  bool connected_ = false;
  std::string reply_;
};

constexpr const char* kPostgresQueries[] = {
    "SELECT 1",
    "SELECT count(*), count(*) FILTER (WHERE state = 'active') FROM pg_stat_activity",
    "SELECT pg_database_size(current_database())",
    "SELECT count(*) FROM pg_locks",
    "SELECT COALESCE(round(sum(heap_blks_hit)*100.0/(sum(heap_blks_read)+sum(heap_blks_hit)+0.0001),2),100.0) FROM "
    "pg_statio_user_tables",
    "SELECT COALESCE(round(sum(idx_blks_hit)*100.0/(sum(idx_blks_read)+sum(idx_blks_hit)+0.0001),2),100.0) FROM "
    "pg_statio_user_indexes",
    "SELECT COALESCE(sum(deadlocks),0), COALESCE(sum(temp_bytes),0) FROM pg_stat_database WHERE datname = "
    "current_database()",
    "SELECT COALESCE(sum(n_dead_tup),0), COALESCE(sum(n_live_tup),0) FROM pg_stat_user_tables",
};

// The ping and the seven queries over one kept libpq connection, every
// column converted.
class KeptPostgres {
 public:
  KeptPostgres() : conn_(PQconnectdb(postgresConnInfo().c_str())) {}
  bool run() {
    if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
    for (const char* sql : kPostgresQueries) {
      platform::Handle<PGresult, PQclear> result(PQexec(conn_.get(), sql));
      if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) return false;
      for (int column = 0; column < PQnfields(result.get()); ++column) {
        benchmark::DoNotOptimize(std::strtod(PQgetvalue(result.get(), 0, column), nullptr));
      }
    }
    return true;
  }

 private:
  platform::Handle<PGconn, PQfinish> conn_;
};

constexpr std::string_view kStatusNames[] = {"Threads_connected", "Threads_running",  "Questions",
                                             "Slow_queries",      "Aborted_connects", "Uptime"};

// The ping, SHOW GLOBAL STATUS (six rows kept) and max_connections over one
// kept connector handle.
class KeptMySQL {
 public:
  KeptMySQL() : mysql_(mysql_init(nullptr)) {
    connected_ =
        mysql_real_connect(mysql_.get(), "127.0.0.1", mariadb().get("USER").c_str(), mariadb().get("PASSWORD").c_str(),
                           nullptr, static_cast<unsigned>(mariadb().port("PORT")), nullptr, 0) != nullptr;
  }
  bool run() {
    if (!connected_ || mysql_ping(mysql_.get()) != 0) return false;
    long long kept = 0;
    bool read = rows("SHOW GLOBAL STATUS", [&](MYSQL_ROW row) {
      for (std::string_view name : kStatusNames) {
        if (name == row[0]) kept += std::atoll(row[1]);
      }
    });
    read = rows("SHOW VARIABLES LIKE 'max_connections'", [&](MYSQL_ROW row) { kept += std::atoll(row[1]); }) && read;
    benchmark::DoNotOptimize(kept);
    return read;
  }

 private:
  template <typename OnRow>
  bool rows(const char* sql, OnRow onRow) {
    if (mysql_query(mysql_.get(), sql) != 0) return false;
    platform::Handle<MYSQL_RES, mysql_free_result> result(mysql_use_result(mysql_.get()));
    if (!result) return false;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) onRow(row);
    return true;
  }

  platform::Handle<MYSQL, mysql_close> mysql_;
  bool connected_ = false;
};

// The five in the order of fiveServices().
class Floor {
 public:
  static constexpr std::size_t kKinds = 5;

  Floor() : page_(nginxURL("/ok")), status_(nginxURL("/nginx_status")), redis_(redis().port("PORT")) {}
  bool run() {
    bool ok = true;
    for (std::size_t kind = 0; kind < kKinds; ++kind) ok = runKind(kind) && ok;
    return ok;
  }
  bool runKind(std::size_t kind) {
    switch (kind) {
      case 0: return page_.get() == 200;
      case 1: return status_.get() == 200 && std::strtol(status_.body().c_str() + 20, nullptr, 10) > 0;
      case 2: return redis_.info() >= 0;
      case 3: return postgres_.run();
      default: return mysql_.run();
    }
  }

 private:
  KeptGet page_;
  KeptGet status_;
  KeptRedis redis_;
  KeptPostgres postgres_;
  KeptMySQL mysql_;
};

// --- the pass of service checks against its floor ---------------------------

// The agent's checks as the package runs them (the argument's lanes, the
// package's 4 first; connections kept for a minute), the same without kept
// connections, and the floor, in turn in each iteration. "ratio": kept over
// floor; "fresh_ratio": fresh over floor.
void BM_ServiceChecksOverFloor(benchmark::State& state) {
  if (!peersReady(state, {&nginx(), &redis(), &postgres(), &mariadb()})) return;
  const std::vector<collector::Service> services = fiveServices();
  const std::int64_t lanes = state.range(0);
  platform::HttpClient keptClient, freshClient;
  collector::KeptConnections kept(kPackageMaxAge);
  collector::CheckRunner keeping(collector::CheckContext{.http = keptClient, .keptConnections = &kept}, services,
                                 {.concurrency = lanes});
  collector::CheckRunner fresh(collector::CheckContext{.http = freshClient}, services, {.concurrency = lanes});
  Floor floor;
  auto allUp = [](const std::vector<payload::ServicePayload>& entries) {
    for (const auto& entry : entries) {
      if (entry.Status != "up") return false;
    }
    return true;
  };
  if (!allUp(keeping.collectAll()) || !allUp(fresh.collectAll()) || !floor.run()) {
    return state.SkipWithError("not every check was up");
  }
  double keptCpu = 0, freshCpu = 0, floorCpu = 0;
  for (auto _ : state) {
    double t0 = processCpuSeconds();
    bool up = allUp(keeping.collectAll());
    double t1 = processCpuSeconds();
    up = allUp(fresh.collectAll()) && up;
    double t2 = processCpuSeconds();
    up = floor.run() && up;
    double t3 = processCpuSeconds();
    keptCpu += t1 - t0;
    freshCpu += t2 - t1;
    floorCpu += t3 - t2;
    if (!up) return state.SkipWithError("a check was not up");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kept_cpu_us"] = keptCpu / n * 1e6;
  state.counters["fresh_cpu_us"] = freshCpu / n * 1e6;
  state.counters["floor_cpu_us"] = floorCpu / n * 1e6;
  state.counters["ratio"] = floorCpu > 0 ? keptCpu / floorCpu : 0;
  state.counters["fresh_ratio"] = floorCpu > 0 ? freshCpu / floorCpu : 0;
}
BENCHMARK(BM_ServiceChecksOverFloor)->Arg(kPackageLanes)->Arg(1)->Unit(benchmark::kMillisecond);

// Where the difference lies: one kind at a time, the agent's check on the
// calling thread (connections kept) against that kind's part of the floor.
void BM_OneKindOverFloor(benchmark::State& state) {
  if (!peersReady(state, {&nginx(), &redis(), &postgres(), &mariadb()})) return;
  const auto kind = static_cast<std::size_t>(state.range(0));
  const collector::Service service = fiveServices().at(kind);
  state.SetLabel(service.Type);
  platform::HttpClient http;
  collector::KeptConnections kept(kPackageMaxAge);
  const collector::CheckContext context{.http = http, .keptConnections = &kept};
  Floor floor;
  if (collector::CollectService(service, context).Status != "up" || !floor.runKind(kind)) {
    return state.SkipWithError("the check was not up");
  }
  double agentCpu = 0, floorCpu = 0;
  for (auto _ : state) {
    double t0 = processCpuSeconds();
    bool up = collector::CollectService(service, context).Status == "up";
    double t1 = processCpuSeconds();
    up = floor.runKind(kind) && up;
    double t2 = processCpuSeconds();
    agentCpu += t1 - t0;
    floorCpu += t2 - t1;
    if (!up) return state.SkipWithError("a check was not up");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["agent_cpu_us"] = agentCpu / n * 1e6;
  state.counters["floor_cpu_us"] = floorCpu / n * 1e6;
  state.counters["ratio"] = floorCpu > 0 ? agentCpu / floorCpu : 0;
}
BENCHMARK(BM_OneKindOverFloor)->DenseRange(0, Floor::kKinds - 1)->Unit(benchmark::kMillisecond);

}  // namespace
