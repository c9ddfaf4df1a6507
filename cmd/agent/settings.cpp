#include "cmd/agent/settings.h"

#include <unistd.h>

#include <chrono>
#include <iterator>
#include <limits>

#include "internal/collector/check.h"
#include "internal/collector/runtime_docker.h"
#include "internal/platform/net/net.h"
#include "internal/platform/net/url.h"
#include "internal/platform/os/env.h"
#include "internal/platform/os/journal.h"

namespace verdanth::agent {
namespace {

constexpr auto kDiscoveryLimit = std::chrono::seconds(3);
constexpr std::int64_t kMaxIntervalSec = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;

// The dialable address of a URL's host, with the scheme's default port when
// the URL names none.
std::string serverAddress(const platform::Url& url) {
  std::string port = !url.port.empty() ? url.port : (url.scheme == "https" ? "443" : "80");
  return platform::joinHostPort(url.hostname, port);
}

// What a fleet tunes; each unset keeps the agent's plain behaviour.
void readDeliveryAndSchedule(Settings& settings) {
  const std::string schedule = platform::getEnv("COLLECT_SCHEDULE", "delay");
  if (auto known = parseSchedule(schedule)) {
    settings.collectSchedule = *known;
  } else {
    settings.warnings.push_back("COLLECT_SCHEDULE \"" + schedule + "\" 알 수 없음 — delay로 동작합니다");
  }
  settings.sendRetryMaxSec = readSeconds("SEND_RETRY_MAX_SEC", 0);
  settings.sendResendPerPass = platform::atoiDefault("SEND_RESEND_PER_PASS", 0);
  sender::DropStatuses drop = sender::parseDropStatus(platform::getEnv("SEND_DROP_STATUS", ""));
  settings.sendDropStatus = std::move(drop.statuses);
  std::ranges::move(drop.warnings, std::back_inserter(settings.warnings));
}

}  // namespace

std::int64_t readSeconds(const char* key, std::int64_t fallback) {
  std::int64_t seconds = platform::atoiDefault(key, fallback);
  return seconds > kMaxIntervalSec ? fallback : seconds;
}

std::int64_t readIntervalSec() { return readSeconds("COLLECT_INTERVAL_SEC", kDefaultIntervalSec); }

platform::HttpEnvironment readHttpEnvironment() {
  auto either = [](const char* lower, const char* upper) {
    return platform::lookupEnv(lower).value_or(platform::getEnv(upper, ""));
  };
  return {
      .httpProxy = either("http_proxy", "HTTP_PROXY"),
      .httpsProxy = either("https_proxy", "HTTPS_PROXY"),
      .allProxy = either("all_proxy", "ALL_PROXY"),
      .noProxy = either("no_proxy", "NO_PROXY"),
      .caFile = platform::getEnv("SSL_CERT_FILE", ""),
      .caDir = platform::getEnv("SSL_CERT_DIR", ""),
  };
}

platform::Secrets agentSecrets(const Settings& settings) {
  platform::Secrets secrets;
  secrets.add(settings.apiKey);
  for (const std::string* url :
       {&settings.serverURL, &settings.http.httpProxy, &settings.http.httpsProxy, &settings.http.allProxy}) {
    secrets.addUrl(*url);
  }
  return secrets;
}

std::optional<std::string> procRootWarning(const std::string& procRoot) {
  if (::access((procRoot + "/stat").c_str(), R_OK) == 0) return std::nullopt;
  return "proc 루트 " + procRoot + "에 stat 파일 없음 — 호스트 메트릭이 0으로 보고됩니다";
}

std::string describeOs(const platform::Result<platform::HostInfo>& host) {
  if (!host) return "Linux";
  return host->os + " " + host->platformVersion + " (" + host->kernelVersion + ")";
}

std::string getLocalIP(std::string_view serverURL) {
  if (auto url = platform::parseUrl(serverURL); url && !url->hostname.empty()) {
    auto local = platform::udpLocalIPv4(serverAddress(*url), kDiscoveryLimit);
    if (local && !platform::isLoopbackIPv4(*local)) return *local;
  }
  return platform::firstNonLoopbackIPv4().value_or("127.0.0.1");
}

std::vector<collector::Service> loadServices(const std::string& path, std::FILE* out, bool journal) {
  auto services = config::Load(path, platform::definedEnv);
  if (services) return collector::bindServices(std::move(*services));
  if (journal) std::fputs(platform::journalPrefix(platform::Priority::kWarning).data(), out);
  std::fprintf(out, "services.json 로드 실패(%s): %s — 서비스 없이 시스템 메트릭만 수집합니다.\n", path.c_str(),
               services.error().message.c_str());
  std::fflush(out);
  return {};
}

Settings loadSettings(std::FILE* out) {
  Settings settings;
  settings.silent = platform::lookupEnv("MONITOR_SILENT") == "true";
  settings.serverURL = platform::getEnv("MONITOR_SERVER_URL", kDefaultServerURL);
  settings.apiKey = platform::getEnv("MONITOR_API_KEY", "");
  settings.intervalSec = readIntervalSec();

  settings.procRoot = platform::getEnv("HOST_PROC", collector::kDefaultProcRoot);
  settings.etcRoot = platform::getEnv("HOST_ETC", "/etc");
  settings.engineSocket = collector::dockerSock(platform::getEnv("DOCKER_SOCK", ""));
  settings.sendBufferMax = platform::atoiDefault("SEND_BUFFER_MAX", kDefaultSendBufferMax);
  settings.sendBufferDir = platform::getEnv("SEND_BUFFER_DIR", "");
  settings.http = readHttpEnvironment();
  settings.loginUser = platform::getEnv("USER", "");
  settings.journalStream = platform::getEnv("JOURNAL_STREAM", "");
  settings.checkConcurrency = platform::atoiDefault("CHECK_CONCURRENCY", kDefaultCheckConcurrency);
  settings.postgres = {.sslmode = platform::getEnv("PGSSLMODE", ""),
                       .gssencmode = platform::getEnv("PGGSSENCMODE", "")};
  readDeliveryAndSchedule(settings);
  settings.dbConnMaxAgeSec = readSeconds("DB_CONN_MAX_AGE_SEC", 0);

  auto host = platform::readHostInfo(settings.etcRoot);
  settings.hostname = host ? host->hostname : "Unknown-Host";
  settings.osInfo = describeOs(host);
  if (auto name = platform::lookupEnv("MONITOR_HOSTNAME")) settings.hostname = *name;

  auto ip = platform::lookupEnv("MONITOR_IP");
  settings.ipAddress = ip ? *ip : getLocalIP(settings.serverURL);

  settings.services = loadServices(platform::getEnv("SERVICES_CONFIG", kDefaultServicesPath), out,
                                   platform::isJournalStream(out, settings.journalStream));
  return settings;
}

}  // namespace verdanth::agent
