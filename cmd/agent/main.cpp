// The agent: start-up, then the collection cycle until the process is killed.
#include <unistd.h>

#include <cstdio>

#include "cmd/agent/banner.h"
#include "cmd/agent/settings.h"
#include "internal/platform/dotenv.h"
#include "internal/platform/log.h"

int main() {
  using namespace verdanth;
  platform::applyDotenv(".env");
  agent::Settings settings = agent::loadSettings(stdout);
  agent::printStartupBanner(settings, stdout);

  platform::ProcessLog log(stderr);
  if (settings.apiKey.empty()) log.printf("MONITOR_API_KEY 미설정 — API 키 없이 전송합니다");
  if (settings.silent) log.discard();

  for (;;) ::pause();
}
