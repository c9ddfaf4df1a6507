#include "cmd/agent/startup_log.h"

namespace verdanth::agent {

void logSettingsWarnings(const Settings& settings, platform::ProcessLog& log) {
  if (settings.apiKey.empty()) {
    log.printf(platform::Priority::kWarning, "MONITOR_API_KEY 미설정 — API 키 없이 전송합니다");
  } else if (auto error = apiKeyError(settings.apiKey)) {
    log.printf(platform::Priority::kError, "%s", error->c_str());
  }
  if (auto warning = procRootWarning(settings.procRoot)) {
    log.printf(platform::Priority::kWarning, "%s", warning->c_str());
  }
  for (const std::string& warning : settings.warnings) log.printf(platform::Priority::kWarning, "%s", warning.c_str());
}

}  // namespace verdanth::agent
