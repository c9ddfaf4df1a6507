// The agent: start-up, then the collection cycle until the process is killed.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cmd/agent/banner.h"
#include "cmd/agent/cli.h"
#include "cmd/agent/collection.h"
#include "cmd/agent/cycle.h"
#include "cmd/agent/settings.h"
#include "cmd/agent/startup_log.h"
#include "internal/platform/os/dotenv.h"
#include "internal/platform/os/log.h"
#include "internal/platform/os/std_descriptors.h"
#include "internal/sender/backlog.h"
#include "internal/sender/delivery.h"
#include "internal/sender/sender.h"

// The locals below refer to one another, so their order matters: settings and secrets come first
// and outlive the collection. runCycle never returns, so all of them last as long as the process.
int main(int argc, char** argv) {
  using namespace verdanth;
  platform::ensureStandardDescriptors();
  // A reader that went away (a closed terminal, a dead log pipe) must cost
  // the agent its output, not its life.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto status = agent::answerCommandLine(argc, argv, stdout, stderr)) return *status;
  (void)platform::applyDotenv(".env");
  // Reads the environment, so the .env file has to be applied before it.
  const agent::Settings settings = agent::loadSettings(stdout);
  const platform::Secrets secrets = agent::agentSecrets(settings);
  agent::printStartupBanner(settings, secrets, stdout);

  // The journal test needs journalStream, so no log exists while the settings load; that is why
  // loadSettings prints a service list failure itself.
  platform::ProcessLog log(stderr, platform::isJournalStream(stderr, settings.journalStream));
  agent::logSettingsWarnings(settings, log);
  const collector::NativePortLookup portLookup = agent::usablePortLookup(settings, log);
  // Comes after the two calls above so that their lines are still written when MONITOR_SILENT is
  // "true".
  if (settings.silent) log.discard();

  agent::Collection collection(settings, secrets, portLookup);
  sender::Delivery delivery(sender::New(settings.serverURL, settings.apiKey, settings.http),
                            sender::openBacklog(settings.sendBufferDir, settings.sendBufferMax, log), log, secrets,
                            {.retry = sender::RetryPolicy(std::chrono::seconds(settings.intervalSec),
                                                          std::chrono::seconds(settings.sendRetryMaxSec)),
                             .resendPerPass = settings.sendResendPerPass,
                             .dropStatus = settings.sendDropStatus});

  // With the reload enabled, the SIGHUP handler is installed here; until this line the signal
  // keeps the action the process started with.
  agent::ServiceListReload reload(settings.reloadOnSighup, settings.servicesPath, log);
  agent::ManagerLink manager(platform::ServiceNotifier::fromEnvironment());
  // Sent once everything is built but before the first sleep, so the manager does not wait an
  // interval for it.
  manager.ready();
  agent::CycleParts parts{settings, collection.system(), collection.checks(), delivery};
  agent::runCycle(parts, {reload, manager});
}
