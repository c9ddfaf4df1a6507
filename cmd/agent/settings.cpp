/*
 * Turns the environment, the host's identity and the service list into one Settings value.
 * readSettings drives the work in a fixed order, because later steps use earlier results: address
 * discovery needs the server URL, and the review needs the loaded list. A refused value does not
 * stop start-up; a fallback takes its place and a line is added to warnings or setupProblems.
 * readServices also serves the reload on SIGHUP, so both paths load the list alike.
 */
#include "cmd/agent/settings.h"

#include <unistd.h>

#include <chrono>
#include <iterator>
#include <limits>
#include <span>

#include "internal/collector/check.h"
#include "internal/collector/runtime_docker.h"
#include "internal/platform/net/net.h"
#include "internal/platform/net/url.h"
#include "internal/platform/os/env.h"
#include "internal/platform/os/journal.h"

namespace verdanth::agent {
namespace {

constexpr auto kDiscoveryLimit = std::chrono::seconds(3);
// 9,223,372,036 seconds, about 292 years. One second more would overflow a signed 64-bit count of
// nanoseconds, which the schedule's arithmetic relies on. Through readSeconds the same limit holds
// for the retry wait and the database connection age.
constexpr std::int64_t kMaxIntervalSec = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;

// The dialable address of a URL's host, with the scheme's default port when
// the URL names none.
std::string serverAddress(const platform::Url& url) {
  // Any scheme other than "https" gets port 80.
  std::string port = !url.port.empty() ? url.port : (url.scheme == "https" ? "443" : "80");
  return platform::joinHostPort(url.hostname, port);
}

// What a fleet tunes; each unset keeps the agent's plain behaviour.
void readDeliveryAndSchedule(Settings& settings) {
  const std::string schedule = platform::getEnv("COLLECT_SCHEDULE", "delay");
  if (auto known = parseSchedule(schedule)) {
    settings.collectSchedule = *known;
  } else {
    // collectSchedule is left alone here, so the Delay it was initialised with stays in force.
    settings.warnings.push_back("COLLECT_SCHEDULE \"" + schedule + "\" 알 수 없음 — delay로 동작합니다");
  }
  settings.sendRetryMaxSec = readSeconds("SEND_RETRY_MAX_SEC", 0, settings.setupProblems);
  settings.sendResendPerPass = readCount("SEND_RESEND_PER_PASS", 0, settings.setupProblems);
  sender::DropStatuses drop = sender::parseDropStatus(platform::getEnv("SEND_DROP_STATUS", ""));
  settings.sendDropStatus = std::move(drop.statuses);
  std::ranges::move(drop.warnings, std::back_inserter(settings.warnings));
}

void readNativePortLookup(Settings& settings) {
  const std::string word = platform::getEnv("NATIVE_PORT_LOOKUP", "");
  if (auto lookup = collector::parseNativePortLookup(word)) {
    settings.nativePortLookup = *lookup;
  } else {
    settings.warnings.push_back("NATIVE_PORT_LOOKUP \"" + word + "\" 알 수 없음 — procfs로 동작합니다");
  }
}

// Exactly "true" turns it on; any other word is refused with a warning, as
// SIGHUP then still ends the agent.
void readReloadOnSighup(Settings& settings) {
  const auto value = platform::lookupEnv("RELOAD_ON_SIGHUP");
  // An unset variable compares unequal to "true" and draws no warning below; a value such as "1"
  // or "TRUE" does.
  settings.reloadOnSighup = value == "true";
  if (value && !settings.reloadOnSighup) {
    settings.warnings.push_back("RELOAD_ON_SIGHUP \"" + *value +
                                "\" 알 수 없음 — \"true\"만 켜며, SIGHUP은 에이전트를 끝냅니다");
  }
}

// Only the exact word silences; any other value is as good as unset.
bool readSilent(std::vector<std::string>& problems) {
  auto silent = platform::lookupEnv("MONITOR_SILENT");
  if (silent && *silent != "true") {
    problems.push_back("MONITOR_SILENT \"" + *silent + "\" 무시 — 정확히 \"true\"일 때만 로그를 끕니다");
  }
  return silent == "true";
}

// Entries that cannot be checked as their writer meant: a type word no kind
// has (checked as an HTTP endpoint; leaving the word out is the way to ask
// for one), what the kind cannot do without, a container runtime without
// its container.
void reviewServices(const std::string& path, std::span<const collector::Service> services,
                    std::vector<std::string>& problems) {
  for (std::size_t i = 0; i < services.size(); ++i) {
    const collector::Service& service = services[i];
    // Entries are numbered from 1 in the messages, so the first in the list is 1.
    const std::string entry = path + " 항목 " + std::to_string(i + 1) + " \"" + service.Name + "\"";
    if (!service.Type.empty() && collector::findCheckKind(service.Type) == nullptr) {
      problems.push_back(entry + ": type \"" + service.Type + "\" 알 수 없음 — HTTP 엔드포인트로 검사합니다");
    }
    // The kind is dereferenced without a check, so the services must already be bound, as
    // readServices returns them. A null unmet means the kind has no requirements to test, and an
    // empty answer from it means that none is missing.
    if (service.kind->unmet != nullptr) {
      if (std::string_view missing = service.kind->unmet(service); !missing.empty()) {
        problems.push_back(entry + ": " + std::string(missing) + " — 매 수집마다 down으로 보고됩니다");
      }
    }
    if (service.Runtime == config::kDockerRuntime && service.Container.empty()) {
      problems.push_back(entry + ": runtime \"docker\"에 container 미설정 — 컨테이너 통계 없이 검사합니다");
    }
  }
}

}  // namespace

// A value above max is not clamped: it is replaced by the fallback, just like text that is no
// positive number. With fallback 5, "abc" gives 5 and a line in refused. With fallback 0, "0"
// gives 0 silently, since it is no positive number but spells the fallback.
std::int64_t readCount(const char* key, std::int64_t fallback, std::vector<std::string>& refused, std::int64_t max) {
  auto text = platform::lookupEnv(key);
  if (!text) return fallback;
  auto value = platform::parsePositiveInt(*text);
  if (value && *value <= max) return *value;
  if (*text != std::to_string(fallback)) {
    const std::string rule = value ? "최대 " + std::to_string(max) + " 초과" : std::string("양의 정수 아님");
    refused.push_back(std::string(key) + " \"" + *text + "\" " + rule + " — 기본값 " + std::to_string(fallback) +
                      " 적용");
  }
  return fallback;
}

std::int64_t readSeconds(const char* key, std::int64_t fallback, std::vector<std::string>& refused) {
  return readCount(key, fallback, refused, kMaxIntervalSec);
}

std::int64_t readIntervalSec(std::vector<std::string>& refused) {
  return readSeconds("COLLECT_INTERVAL_SEC", kDefaultIntervalSec, refused);
}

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
  // noProxy, caFile and caDir are left out, since they hold host names and paths rather than URLs
  // with a password.
  for (const std::string* url :
       {&settings.serverURL, &settings.http.httpProxy, &settings.http.httpsProxy, &settings.http.allProxy}) {
    secrets.addUrl(*url);
  }
  return secrets;
}

std::optional<std::string> procRootWarning(const std::string& procRoot) {
  // Tests for read permission, so a stat file that exists but cannot be read gives the same
  // warning as a missing one.
  if (::access((procRoot + "/stat").c_str(), R_OK) == 0) return std::nullopt;
  return "proc 루트 " + procRoot + "에 stat 파일 없음 — 호스트 메트릭이 0으로 보고됩니다";
}

std::optional<std::string> apiKeyError(const std::string& apiKey) {
  if (platform::isHeaderValue(apiKey)) return std::nullopt;
  // Names the variable only; the key itself must not appear in the message.
  return "MONITOR_API_KEY에 제어 문자 포함 — 헤더로 보낼 수 없어 모든 전송이 실패합니다";
}

std::string describeOs(const platform::Result<platform::HostInfo>& host) {
  if (!host) return "Linux";
  return host->os + " " + host->platformVersion + " (" + host->kernelVersion + ")";
}

std::string getLocalIP(std::string_view serverURL) {
  if (auto url = platform::parseUrl(serverURL); url && !url->hostname.empty()) {
    auto local = platform::udpLocalIPv4(serverAddress(*url), kDiscoveryLimit);
    // A server on this same machine, as in the default URL, is reached from a loopback address,
    // which would not tell hosts apart. Such an answer is passed over for an interface address, as
    // is a URL that does not parse or has no host.
    if (local && !platform::isLoopbackIPv4(*local)) return *local;
  }
  return platform::firstNonLoopbackIPv4().value_or("127.0.0.1");
}

// Returns the error instead of printing it, because the callers react differently: start-up goes
// on with an empty list, while a reload keeps the list in use.
platform::Result<std::vector<collector::Service>> readServices(const std::string& path) {
  auto entries = config::Load(path, platform::definedEnv);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return collector::bindServices(std::move(*entries));
}

// failure is written only when loading fails, so the caller must pass it in unset to tell the two
// outcomes apart.
std::vector<collector::Service> loadServices(const std::string& path, std::optional<std::string>& failure) {
  auto services = readServices(path);
  if (services) return std::move(*services);
  failure = "services.json 로드 실패(" + path + "): " + services.error().message +
            " — 서비스 없이 시스템 메트릭만 수집합니다.";
  return {};
}

Settings readSettings(Discovery discovery) {
  Settings settings;
  // Refers to the member itself, so helpers given problems and helpers given settings append to
  // the same list, in reading order.
  std::vector<std::string>& problems = settings.setupProblems;
  settings.silent = readSilent(problems);
  settings.serverURL = platform::getEnv("MONITOR_SERVER_URL", kDefaultServerURL);
  settings.apiKey = platform::getEnv("MONITOR_API_KEY", "");
  settings.intervalSec = readIntervalSec(problems);

  settings.procRoot = platform::getEnv("HOST_PROC", collector::kDefaultProcRoot);
  settings.etcRoot = platform::getEnv("HOST_ETC", "/etc");
  settings.engineSocket = collector::dockerSock(platform::getEnv("DOCKER_SOCK", ""));
  settings.sendBufferMax = readCount("SEND_BUFFER_MAX", kDefaultSendBufferMax, problems);
  settings.sendBufferDir = platform::getEnv("SEND_BUFFER_DIR", "");
  settings.http = readHttpEnvironment();
  settings.loginUser = platform::getEnv("USER", "");
  settings.journalStream = platform::getEnv("JOURNAL_STREAM", "");
  settings.checkConcurrency = readCount("CHECK_CONCURRENCY", kDefaultCheckConcurrency, problems);
  settings.postgres = {.sslmode = platform::getEnv("PGSSLMODE", ""),
                       .gssencmode = platform::getEnv("PGGSSENCMODE", "")};
  readDeliveryAndSchedule(settings);
  readNativePortLookup(settings);
  settings.dbConnMaxAgeSec = readSeconds("DB_CONN_MAX_AGE_SEC", 0, settings.setupProblems);

  auto host = platform::readHostInfo(settings.etcRoot);
  settings.hostname = host ? host->hostname : "Unknown-Host";
  settings.osInfo = describeOs(host);
  // Overrides the host's own name. Splay scheduling hashes this final value, so changing
  // MONITOR_HOSTNAME also moves the host's slot, and hosts left as "Unknown-Host" share one.
  if (auto name = platform::lookupEnv("MONITOR_HOSTNAME")) settings.hostname = *name;

  auto ip = platform::lookupEnv("MONITOR_IP");
  if (ip) {
    settings.ipAddress = *ip;
  } else if (discovery == Discovery::Network) {
    settings.ipAddress = getLocalIP(settings.serverURL);
  }

  readReloadOnSighup(settings);
  settings.servicesPath = platform::getEnv("SERVICES_CONFIG", kDefaultServicesPath);
  settings.services = loadServices(settings.servicesPath, settings.servicesFailure);
  // After a load failure the list is empty and this adds nothing; the failure is carried by
  // servicesFailure alone.
  reviewServices(settings.servicesPath, settings.services, problems);
  return settings;
}

Settings loadSettings(std::FILE* out) {
  Settings settings = readSettings(Discovery::Network);
  if (settings.servicesFailure) {
    // The prefix must precede the text on the same line for the journal to read it as the
    // priority. This output does not depend on settings.silent, so the failure shows even when the
    // log is silenced.
    if (platform::isJournalStream(out, settings.journalStream)) {
      std::fputs(platform::journalPrefix(platform::Priority::kWarning).data(), out);
    }
    std::fprintf(out, "%s\n", settings.servicesFailure->c_str());
    std::fflush(out);
  }
  return settings;
}

}  // namespace verdanth::agent
