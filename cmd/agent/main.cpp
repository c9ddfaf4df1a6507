// The agent: start-up, then the collection cycle until the process is killed.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cmd/agent/banner.h"
#include "cmd/agent/cli.h"
#include "cmd/agent/cycle.h"
#include "cmd/agent/settings.h"
#include "internal/collector/check_runner.h"
#include "internal/collector/kept_connections.h"
#include "internal/collector/postgres_check.h"
#include "internal/collector/system.h"
#include "internal/platform/net/http.h"
#include "internal/platform/os/dotenv.h"
#include "internal/platform/os/log.h"
#include "internal/platform/os/std_descriptors.h"
#include "internal/platform/proc/procfs_host.h"
#include "internal/sender/backlog.h"
#include "internal/sender/delivery.h"
#include "internal/sender/sender.h"

int main(int argc, char** argv) {
  using namespace verdanth;
  platform::ensureStandardDescriptors();
  if (auto status = agent::answerCommandLine(argc, argv, stdout, stderr)) return *status;
  // A reader that went away (a closed terminal, a dead log pipe) must cost
  // the agent its output, not its life.
  std::signal(SIGPIPE, SIG_IGN);
  platform::applyDotenv(".env");
  const agent::Settings settings = agent::loadSettings(stdout);
  const platform::Secrets secrets = agent::agentSecrets(settings);
  agent::printStartupBanner(settings, secrets, stdout);

  platform::ProcessLog log(stderr, platform::isJournalStream(stderr, settings.journalStream));
  if (settings.apiKey.empty())
    log.printf(platform::Priority::kWarning, "MONITOR_API_KEY 미설정 — API 키 없이 전송합니다");
  else if (!platform::isHeaderValue(settings.apiKey))
    log.printf(platform::Priority::kError,
               "MONITOR_API_KEY에 제어 문자 포함 — 헤더로 보낼 수 없어 모든 전송이 실패합니다");
  if (auto warning = agent::procRootWarning(settings.procRoot)) {
    log.printf(platform::Priority::kWarning, "%s", warning->c_str());
  }
  for (const std::string& warning : settings.warnings) log.printf(platform::Priority::kWarning, "%s", warning.c_str());
  if (settings.silent) log.discard();

  platform::HostStats hostStats(settings.procRoot);
  collector::SystemCollector system = collector::NewSystem(hostStats);
  const platform::HttpClientOptions checkHttp{.environment = settings.http};
  platform::HttpClient checkClient(checkHttp);
  std::optional<collector::KeptConnections> keptConnections;
  if (settings.dbConnMaxAgeSec > 0) keptConnections.emplace(std::chrono::seconds(settings.dbConnMaxAgeSec));
  const collector::CheckContext context{.http = checkClient,
                                        .procRoot = settings.procRoot,
                                        .engineSocket = settings.engineSocket,
                                        .loginUser = settings.loginUser,
                                        .kindOptions = {collector::PostgresOptions{.environment = settings.postgres}},
                                        .secrets = secrets,
                                        .keptConnections = keptConnections ? &*keptConnections : nullptr};
  // Started before the first pass and never again; with one lane it starts
  // no thread.
  collector::CheckRunner checks(
      context, settings.services,
      {.lanes = collector::checkLanes(settings.checkConcurrency, settings.services.size()), .http = checkHttp});
  sender::Delivery delivery(sender::New(settings.serverURL, settings.apiKey, settings.http),
                            sender::openBacklog(settings.sendBufferDir, settings.sendBufferMax, log), log, secrets,
                            {.retry = sender::RetryPolicy(std::chrono::seconds(settings.intervalSec),
                                                          std::chrono::seconds(settings.sendRetryMaxSec)),
                             .resendPerPass = settings.sendResendPerPass,
                             .dropStatus = settings.sendDropStatus});

  agent::CycleParts parts{settings, system, checks, delivery};
  agent::runCycle(parts);
}
