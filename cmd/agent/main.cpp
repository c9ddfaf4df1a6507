// The agent: start-up, then the collection cycle until the process is killed.
#include <csignal>
#include <cstdio>

#include "cmd/agent/banner.h"
#include "cmd/agent/cycle.h"
#include "cmd/agent/settings.h"
#include "internal/collector/check.h"
#include "internal/collector/system.h"
#include "internal/platform/http.h"
#include "internal/platform/dotenv.h"
#include "internal/platform/env.h"
#include "internal/platform/log.h"
#include "internal/platform/procfs.h"
#include "internal/sender/sender.h"

int main() {
  using namespace verdanth;
  // A reader that went away (a closed terminal, a dead log pipe) must cost
  // the agent its output, not its life.
  std::signal(SIGPIPE, SIG_IGN);
  platform::applyDotenv(".env");
  const agent::Settings settings = agent::loadSettings(stdout);
  agent::printStartupBanner(settings, stdout);

  platform::ProcessLog log(stderr);
  if (settings.apiKey.empty()) log.printf("MONITOR_API_KEY 미설정 — API 키 없이 전송합니다");
  if (settings.silent) log.discard();

  platform::HostStats hostStats(platform::procRootFromEnv());
  collector::SystemCollector system = collector::NewSystem(hostStats);
  platform::HttpClient checkClient;
  const collector::CheckContext checks{.http = checkClient,
                                       .procRoot = platform::procRootFromEnv(),
                                       .engineSocket = platform::getEnv("DOCKER_SOCK", collector::kDefaultEngineSocket),
                                       .loginUser = platform::getEnv("USER", "")};
  sender::Sender sender = sender::New(settings.serverURL, settings.apiKey);
  sender::Buffer backlog = sender::NewBuffer(platform::atoiDefault("SEND_BUFFER_MAX", 120));

  agent::CycleParts parts{settings, system, checks, sender, backlog, log};
  agent::runCycle(parts);
}
