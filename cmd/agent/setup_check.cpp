/*
 * Produces the set-up check's report and exit status. runSetupCheck applies .env first, because
 * the settings are read after it, then hands both outcomes to setupProblems. The resulting list
 * feeds the printed report and also decides the return value, so the two cannot disagree. The text
 * is scrubbed of secrets once, just before it is written.
 */
#include "cmd/agent/setup_check.h"

#include "cmd/agent/banner.h"
#include "internal/collector/check_runner.h"
#include "internal/collector/service_secrets.h"
#include "internal/platform/os/dotenv.h"
#include "internal/platform/os/private_dir.h"
#include "internal/sender/backlog.h"

namespace verdanth::agent {
namespace {

// The address is found through the network at start-up; the check does
// not go there.
constexpr std::string_view kAddressAtStartUp = "(기동 시 확인)";

// The secrets of the settings and of every entry of the service list.
platform::Secrets everySecret(const Settings& settings) {
  // Stays unchanged while `all` grows, so each entry's secrets are derived from the agent's alone,
  // not from those of earlier entries.
  const platform::Secrets agent = agentSecrets(settings);
  platform::Secrets all = agent;
  for (const collector::Service& service : settings.services) all.add(collector::serviceSecrets(service, agent));
  return all;
}

std::string report(const Settings& settings, const std::vector<std::string>& problems) {
  Settings shown = settings;
  if (shown.ipAddress.empty()) shown.ipAddress = kAddressAtStartUp;
  std::string out = formatBannerLines(shown);
  out.append(60, '-').push_back('\n');
  for (const std::string& problem : problems) out.append(problem).push_back('\n');
  out.append(problems.empty() ? "설정 점검: 문제 없음\n"
                              : "설정 점검: 문제 " + std::to_string(problems.size()) + "건\n");
  return out;
}

}  // namespace

std::vector<std::string> setupProblems(const Settings& settings, const platform::Result<void>& dotenv) {
  std::vector<std::string> problems;
  // A failed .env does not end the check: the lines that follow describe the settings as they were
  // read without it.
  if (!dotenv)
    problems.push_back(".env 사용 불가 (" + dotenv.error().message + ") — 파일의 설정을 하나도 적용하지 않습니다");
  if (auto error = apiKeyError(settings.apiKey)) problems.push_back(*error);
  problems.insert(problems.end(), settings.setupProblems.begin(), settings.setupProblems.end());
  problems.insert(problems.end(), settings.warnings.begin(), settings.warnings.end());
  // Compared as signed numbers: an unsigned comparison would turn a setting of -1 into a huge
  // value and report it. With the limit of 64, 100 is reported and 64 is not.
  if (settings.checkConcurrency > static_cast<std::int64_t>(collector::kMaxCheckLanes)) {
    const std::string most = std::to_string(collector::kMaxCheckLanes);
    problems.push_back("CHECK_CONCURRENCY \"" + std::to_string(settings.checkConcurrency) + "\" 최대 " + most +
                       " 초과 — " + most + " 적용");
  }
  if (auto warning = procRootWarning(settings.procRoot)) problems.push_back(*warning);
  if (!settings.sendBufferDir.empty()) {
    if (auto usable = platform::checkPrivateDir(settings.sendBufferDir); !usable) {
      problems.push_back(sender::unusableDirLine(settings.sendBufferDir, usable.error().message));
    }
  }
  if (settings.servicesFailure) problems.push_back(*settings.servicesFailure);
  return problems;
}

int runSetupCheck(std::FILE* out) {
  const platform::Result<void> dotenv = platform::applyDotenv(".env");
  const Settings settings = readSettings(Discovery::None);
  const std::vector<std::string> problems = setupProblems(settings, dotenv);
  // Scrubbing the finished text also covers a secret repeated inside a problem line.
  const std::string text = everySecret(settings).scrub(report(settings, problems));
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  // Warnings count as problems too, so a capped CHECK_CONCURRENCY alone returns 78.
  return problems.empty() ? 0 : kConfigError;
}

}  // namespace verdanth::agent
