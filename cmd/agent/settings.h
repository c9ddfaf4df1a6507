#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/agent/schedule.h"
#include "internal/collector/check_kinds.h"
#include "internal/collector/native_port_lookup.h"
#include "internal/platform/net/http.h"
#include "internal/platform/net/secrets.h"
#include "internal/platform/os/error.h"
#include "internal/platform/os/hostinfo.h"
#include "internal/platform/sql/sql_postgres.h"
#include "internal/sender/drop_status.h"

namespace verdanth::agent {

inline constexpr std::string_view kDefaultServerURL = "http://localhost:8009/api/v1/host/metrics";
inline constexpr std::string_view kDefaultServicesPath = "./services.json";
inline constexpr std::int64_t kDefaultIntervalSec = 5;
inline constexpr std::int64_t kDefaultSendBufferMax = 120;
inline constexpr std::int64_t kDefaultCheckConcurrency = 1;

// Everything start-up decides, fixed for the life of the process.
struct Settings {
  bool silent = false;
  std::string serverURL;
  std::string apiKey;
  std::int64_t intervalSec = kDefaultIntervalSec;
  std::string hostname;
  std::string ipAddress;
  std::string osInfo;
  std::vector<collector::Service> services;  // as loaded at start-up
  std::string servicesPath;                  // SERVICES_CONFIG, else "./services.json"
  std::string procRoot;                      // HOST_PROC, else "/proc"
  std::string etcRoot;                       // HOST_ETC, else "/etc"
  std::string engineSocket;                  // DOCKER_SOCK, else the engine's usual socket
  std::int64_t sendBufferMax = kDefaultSendBufferMax;
  std::string sendBufferDir;         // SEND_BUFFER_DIR: empty keeps the backlog in memory only
  platform::HttpEnvironment http;    // proxies and trust store of every HTTP client
  std::string loginUser;             // USER: the database login when none is configured or known
  std::string journalStream;         // JOURNAL_STREAM: the stream systemd connected to the journal
  platform::PgEnvironment postgres;  // PGSSLMODE, PGGSSENCMODE
  // CHECK_CONCURRENCY: how many service checks may run at once; 1 checks
  // them one after another on the cycle's thread.
  std::int64_t checkConcurrency = kDefaultCheckConcurrency;
  // COLLECT_SCHEDULE: when passes start.
  Schedule collectSchedule = Schedule::Delay;
  // SEND_RETRY_MAX_SEC: the longest wait after failed deliveries; 0 tries
  // every pass.
  std::int64_t sendRetryMaxSec = 0;
  // SEND_RESEND_PER_PASS: older reports a pass may post besides its own; 0
  // posts the whole backlog.
  std::int64_t sendResendPerPass = 0;
  // SEND_DROP_STATUS: statuses whose reports leave the backlog unsent; none
  // retries every failure.
  std::set<long> sendDropStatus;
  // NATIVE_PORT_LOOKUP: how a native service's process is found by its port
  // (as asked; main settles whether netlink can serve).
  collector::NativePortLookup nativePortLookup = collector::NativePortLookup::Procfs;
  // RELOAD_ON_SIGHUP: exactly "true" makes SIGHUP re-read the service list
  // between passes; otherwise the signal keeps its default action (the end
  // of the process).
  bool reloadOnSighup = false;
  // DB_CONN_MAX_AGE_SEC: how long a database entry's connection is kept
  // from one pass to the next; 0 logs in anew every pass.
  std::int64_t dbConnMaxAgeSec = 0;
  // One line for each setting value refused, logged once at start-up.
  std::vector<std::string> warnings;
  // The service list's load failure, printed at start-up; the list is then
  // empty.
  std::optional<std::string> servicesFailure;
  // One line for each value that was set but cannot work as written, with
  // what the agent does instead (a default, an HTTP check, a check that
  // reports down). The agent goes on so without a word, as it always has;
  // the set-up check reports them.
  std::vector<std::string> setupProblems;
};

// Whether reading the settings may look for the local address through the
// network (a connected UDP socket, which may resolve the server's name).
enum class Discovery { Network, None };

// Reads the settings from the environment (after the .env file was applied),
// resolves the host identity and loads the service list; writes nothing.
// Without discovery, ipAddress is MONITOR_IP or empty.
Settings readSettings(Discovery discovery);

// readSettings with discovery, the service list's load failure printed on
// out.
Settings loadSettings(std::FILE* out);

// A whole number by the rule of atoiDefault, at most max, else fallback; a
// value set but refused adds its line to refused, unless it spells the
// fallback itself (a "0" where 0 means none).
std::int64_t readCount(const char* key, std::int64_t fallback, std::vector<std::string>& refused,
                       std::int64_t max = std::numeric_limits<std::int64_t>::max());

// COLLECT_INTERVAL_SEC as a positive whole number of seconds, default 5; an
// interval whose nanoseconds do not fit a signed 64-bit count is out of
// range like any other bad value.
std::int64_t readIntervalSec(std::vector<std::string>& refused);

// A length in seconds by the rule of COLLECT_INTERVAL_SEC, else fallback.
std::int64_t readSeconds(const char* key, std::int64_t fallback, std::vector<std::string>& refused);

// Proxies and trust store from their variables; a proxy's lower-case
// variable wins over the upper-case one.
platform::HttpEnvironment readHttpEnvironment();

// What the agent itself keeps secret, hidden in every log line and report
// entry: the API key and the passwords of the server URL and the proxies.
platform::Secrets agentSecrets(const Settings& settings);

// One warning line when the proc root cannot be what it should be (missing,
// or without a stat file): every host figure would then read as zero.
std::optional<std::string> procRootWarning(const std::string& procRoot);

// The error line for an API key that cannot go out as a header value.
std::optional<std::string> apiKeyError(const std::string& apiKey);

// "linux <version> (<kernel>)", or "Linux" when the host could not be asked.
std::string describeOs(const platform::Result<platform::HostInfo>& host);

// The local IPv4 address that reaches the server, else the first
// non-loopback IPv4 address of any interface, else "127.0.0.1".
std::string getLocalIP(std::string_view serverURL);

// The service list at path, each entry bound to its kind, or why it could
// not be loaded.
platform::Result<std::vector<collector::Service>> readServices(const std::string& path);

// readServices at start-up: a load failure gives an empty list and sets
// failure to the line start-up prints.
std::vector<collector::Service> loadServices(const std::string& path, std::optional<std::string>& failure);

}  // namespace verdanth::agent
