/*
 * Asks libcurl and c-ares for their versions and returns one line for each, with libcurl's TLS
 * library in brackets when it reports one.
 */
#include "internal/platform/versions.h"

#include <ares.h>
#include <curl/curl.h>

namespace verdanth::platform {

std::vector<std::string> libraryVersions() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string line = std::string("libcurl ") + curl->version;
  if (curl->ssl_version != nullptr) line.append(" (").append(curl->ssl_version).append(")");
  return {line, std::string("c-ares ") + ares_version(nullptr)};
}

}  // namespace verdanth::platform
