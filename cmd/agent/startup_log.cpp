/*
 * Writes the start-up log lines about the settings and settles which port lookup is used. Neither
 * function stops the start: a problem is logged and the agent goes on.
 */
#include "cmd/agent/startup_log.h"

#include "internal/collector/native_port_lookup.h"

namespace verdanth::agent {

void logSettingsWarnings(const Settings& settings, platform::ProcessLog& log) {
  if (settings.apiKey.empty()) {
    log.printf(platform::Priority::kWarning, "MONITOR_API_KEY 미설정 — API 키 없이 전송합니다");
  } else if (auto error = apiKeyError(settings.apiKey)) {
    // Passed through "%s" so that a percent sign in the message is not read as a conversion.
    log.printf(platform::Priority::kError, "%s", error->c_str());
  }
  if (auto warning = procRootWarning(settings.procRoot)) {
    log.printf(platform::Priority::kWarning, "%s", warning->c_str());
  }
  for (const std::string& warning : settings.warnings) log.printf(platform::Priority::kWarning, "%s", warning.c_str());
}

collector::NativePortLookup usablePortLookup(const Settings& settings, platform::ProcessLog& log) {
  const collector::PortLookupChoice choice = collector::choosePortLookup(settings.nativePortLookup, settings.procRoot);
  // The refusal only explains the choice; `choice.lookup` already holds the lookup to use.
  if (!choice.refusal.empty()) {
    log.printf(platform::Priority::kWarning, "NATIVE_PORT_LOOKUP netlink 사용 불가 (%s) — procfs로 찾습니다",
               choice.refusal.c_str());
  }
  return choice.lookup;
}

}  // namespace verdanth::agent
