#include "internal/collector/service_secrets.h"

#include <string>
#include <variant>

#include "internal/config/kinds.h"
#include "internal/platform/sql/mysql_dsn.h"
#include "internal/platform/sql/pg_conninfo_passwords.h"

namespace verdanth::collector {
namespace {

// A string the MySQL reader refuses is never sent: the check fails before
// it connects, with a text that quotes nothing of it.
void addConnectionStringPasswords(const config::ServiceConfig& service, platform::Secrets& secrets) {
  if (service.DSN.empty()) return;
  switch (config::kindOf(service.Type)) {
    case config::ServiceKind::Postgres:
      for (const std::string& password : platform::connInfoPasswords(service.DSN)) secrets.add(password);
      return;
    case config::ServiceKind::MySQL:
      if (auto settings = platform::parseMySQLDSN(service.DSN)) secrets.add(settings->password);
      return;
    case config::ServiceKind::Redis:
    case config::ServiceKind::Nginx:
    case config::ServiceKind::HTTP: return;
  }
}

}  // namespace

platform::Secrets serviceSecrets(const config::ServiceConfig& service, const platform::Secrets& agent) {
  platform::Secrets secrets = agent;
  if (service.DB) secrets.add(service.DB->Password);
  secrets.add(service.Password);
  for (const std::string* url : {&service.URL, &service.StatusURL, &service.Addr}) secrets.addUrl(*url);
  addConnectionStringPasswords(service, secrets);
  return secrets;
}

void scrubError(CheckResult& check, const platform::Secrets& secrets) {
  const payload::MetricValue* error = check.metrics.find("error");
  if (error == nullptr || !std::holds_alternative<std::string>(error->get())) return;
  check.metrics.set("error", secrets.scrub(std::get<std::string>(error->get())));
}

}  // namespace verdanth::collector
