/*
 * Adds one service's passwords to a copy of the agent's secrets, and scrubs such a set from a
 * check's error text.
 */
#include "internal/collector/service_secrets.h"

#include <string>
#include <variant>

namespace verdanth::collector {

platform::Secrets serviceSecrets(const Service& service, const platform::Secrets& agent) {
  platform::Secrets secrets = agent;
  if (service.DB) secrets.add(service.DB->Password);
  secrets.add(service.Password);
  for (const std::string* url : {&service.URL, &service.StatusURL, &service.Addr}) secrets.addUrl(*url);
  if (service.kind->dsnPasswords != nullptr && !service.DSN.empty()) {
    for (const std::string& password : service.kind->dsnPasswords(service.DSN)) secrets.add(password);
  }
  return secrets;
}

void scrubError(CheckResult& check, const platform::Secrets& secrets) {
  const payload::MetricValue* error = check.metrics.find("error");
  // A missing or non-text error stays as it is; std::get below would throw on another alternative.
  if (error == nullptr || !std::holds_alternative<std::string>(error->get())) return;
  // The scrubbed text is built before set runs, so error is read before its entry is replaced.
  check.metrics.set("error", secrets.scrub(std::get<std::string>(error->get())));
}

}  // namespace verdanth::collector
