/*
 * Asks the container engine about one container over its unix socket and turns the answers into
 * metrics. dockerStats builds the path with containerPath, fetches the inspect document through
 * dockerGet, and requests the stats document only if the container runs. Both dockerGet overloads
 * lead to getDocument, which differs only in the record that decodeDocument fills. A failed
 * inspect yields an empty result, a failed stats request one without usage.
 */
#include "internal/collector/runtime_docker.h"

#include <cstdint>
#include <utility>

#include "internal/collector/numparse.h"
#include "internal/platform/net/url.h"
#include "internal/platform/text/text.h"

namespace verdanth::collector {
namespace {

// Never resolved: every connection goes to the socket, the name only fills
// the Host header.
constexpr std::string_view kEngineOrigin = "http://docker";
// An inspect document is a few kilobytes, a stats document less; a body
// beyond this is no engine document.
constexpr std::size_t kMaxDocumentBytes = std::size_t{1} << 20;

bool unreserved(char c) {
  return platform::isLetter(c) || platform::isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

template <class Record>
platform::Result<void> getDocument(platform::HttpClient& client, std::string_view path, Record& record) {
  std::string url(kEngineOrigin);
  url += path;
  auto response = client.perform({.url = url, .maxBody = kMaxDocumentBytes});
  if (!response) return std::unexpected(std::move(response.error()));
  // An incomplete body is turned away before decoding, so the caller gets the read error or the
  // size limit as the reason and not a JSON error caused by the cut.
  if (response->bodyError) return platform::fail(*response->bodyError);
  if (response->truncated) return platform::fail(platform::httpErrorText("GET", url, "body larger than 1 MiB"));
  return decodeDocument(response->body, record);
}

payload::MetricsMap stateMetrics(const dockerInspectJSON& inspect) {
  payload::MetricsMap metrics;
  metrics.set("status", inspect.State.Status);
  metrics.set("restarts", inspect.RestartCount);
  if (!inspect.State.Health.Status.empty()) metrics.set("health", inspect.State.Health.Status);
  return metrics;
}

void addUsage(payload::MetricsMap& metrics, const dockerStatsJSON& stats) {
  metrics.set("cpu_pct", roundF(stats.cpuPercent(), 1));
  metrics.set("mem_bytes", stats.MemoryStats.Usage);
  if (stats.MemoryStats.Limit != 0) {
    // Converted before dividing, since integer division would give 0 for any usage below the
    // limit; 300 of 900 bytes becomes 33.3.
    double share = static_cast<double>(stats.MemoryStats.Usage) / static_cast<double>(stats.MemoryStats.Limit);
    metrics.set("mem_pct", roundF(share * 100, 1));
  }
}

}  // namespace

std::string dockerSock(std::string_view configured) {
  return std::string(configured.empty() ? kDefaultEngineSocket : configured);
}

platform::HttpClient dockerHTTPClient(const CheckContext& context) {
  return platform::HttpClient(platform::HttpClientOptions{
      .timeout = context.limits.engineRequest,
      .connectTimeout = context.limits.engineConnect,
      .unixSocketPath = context.engineSocket,
      .pathAsIs = true,
  });
}

// "/web app" with "json" becomes "/containers/web%20app/json". Only one leading slash is dropped;
// any other is encoded as %2F and stays inside the segment. The document part is appended as it
// is, so that "stats?stream=false" keeps its query, and must therefore come from the code and not
// from input.
std::optional<std::string> containerPath(std::string_view name, std::string_view document) {
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string path = "/containers/";
  platform::appendPercentEncoded(path, name, unreserved);
  path += '/';
  path += document;
  return path;
}

platform::Result<void> dockerGet(platform::HttpClient& client, std::string_view path, dockerInspectJSON& record) {
  return getDocument(client, path, record);
}

platform::Result<void> dockerGet(platform::HttpClient& client, std::string_view path, dockerStatsJSON& record) {
  return getDocument(client, path, record);
}

ContainerStats dockerStats(std::string_view container, const CheckContext& context) {
  auto inspectPath = containerPath(container, "json");
  if (!inspectPath) return {};
  platform::HttpClient client = dockerHTTPClient(context);
  dockerInspectJSON inspect;
  if (!dockerGet(client, *inspectPath, inspect)) return {};

  payload::MetricsMap metrics = stateMetrics(inspect);
  if (inspect.State.Running) {
    // The path can be dereferenced unchecked because containerPath already accepted this same name
    // for the inspect request.
    dockerStatsJSON stats;
    // A failed stats request only leaves the usage out.
    if (dockerGet(client, *containerPath(container, "stats?stream=false"), stats)) addUsage(metrics, stats);
  }
  // The state and image are moved out last: stateMetrics and the Running test above still read
  // from inspect.
  return {std::move(metrics), std::move(inspect.State.Status), std::move(inspect.Config.Image)};
}

}  // namespace verdanth::collector
