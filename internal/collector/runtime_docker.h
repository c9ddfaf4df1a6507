#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/collector/check.h"
#include "internal/collector/runtime_docker_json.h"
#include "internal/payload/payload.h"
#include "internal/platform/net/http.h"
#include "internal/platform/os/error.h"

namespace verdanth::collector {

// The state word of a container that runs; any other word replaces the
// service's status.
inline constexpr std::string_view kContainerRunning = "running";

// The engine's socket: the configured path (DOCKER_SOCK), or the default
// one when that is empty.
std::string dockerSock(std::string_view configured);

// A client of its own for one dockerStats call: every connection goes to the
// engine's unix socket (context.engineSocket) within context.limits
// .engineConnect, each request within context.limits.engineRequest; no
// proxy, no TLS, and paths sent exactly as built.
platform::HttpClient dockerHTTPClient(const CheckContext& context);

// The API path of one container's document: the name as a single
// percent-encoded path segment, after dropping one leading "/" (the form in
// which the engine lists names), so that no name can reach another API path.
// Empty, "." and ".." are refused.
std::optional<std::string> containerPath(std::string_view name, std::string_view document);

// GETs the API path and decodes the body into record. The HTTP status code
// is not looked at: an error document simply matches no field. Fails when
// the request fails, the body is cut short or larger than any engine
// document, or it does not decode.
platform::Result<void> dockerGet(platform::HttpClient& client, std::string_view path, dockerInspectJSON& record);
platform::Result<void> dockerGet(platform::HttpClient& client, std::string_view path, dockerStatsJSON& record);

// What the engine told about one container. Without metrics (the engine
// could not be asked, or its answer not read) the state and image are empty.
struct ContainerStats {
  std::optional<payload::MetricsMap> metrics;
  std::string state;  // State.Status
  std::string image;  // Config.Image
};

// Asks the engine about the container named (or with the id) `container`:
// "status", "restarts" and, with a health check, "health"; while it runs
// also "cpu_pct", "mem_bytes" and, under a memory limit, "mem_pct". At most
// two requests on one client made for this call.
ContainerStats dockerStats(std::string_view container, const CheckContext& context);

}  // namespace verdanth::collector
