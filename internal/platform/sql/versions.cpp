#include "internal/platform/sql/versions.h"

#include <ares.h>
#include <curl/curl.h>

#include "internal/platform/sql/sql_mysql.h"
#include "internal/platform/sql/sql_postgres.h"

namespace verdanth::platform {
namespace {

// A client library that checks load on demand: loaded here too, to name the
// version a check would get (the process ends right after), or named as
// missing.
std::string onDemandLine(std::string_view name, const Result<std::string>& version) {
  return std::string(name) + " " + (version ? *version : std::string("not installed"));
}

}  // namespace

std::vector<std::string> libraryVersions() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string line = std::string("libcurl ") + curl->version;
  if (curl->ssl_version != nullptr) line.append(" (").append(curl->ssl_version).append(")");
  return {line, std::string("c-ares ") + ares_version(nullptr), onDemandLine("libpq", libpqVersion()),
          onDemandLine("libmariadb", connectorVersion())};
}

}  // namespace verdanth::platform
