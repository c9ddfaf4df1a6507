#include "internal/collector/nginx_check.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "internal/collector/http_get.h"
#include "internal/collector/numparse.h"
#include "internal/platform/net/url.h"

namespace verdanth::collector {
namespace {

// The status page, else the entry's URL.
const std::string& statusAddress(const config::ServiceConfig& service) {
  return service.StatusURL.empty() ? service.URL : service.StatusURL;
}

// The page is about a hundred bytes; anything much larger is not one.
constexpr std::size_t kBodyLimit = 4096;

// Length of the white-space character at text[i] (ASCII or the UTF-8 form of
// a Unicode space), 0 when there is none. Continuation bytes never match,
// so stepping through other text byte by byte finds the same spaces as
// decoding it would.
std::size_t spaceAt(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  unsigned b0 = byte(i);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  unsigned b1 = byte(i + 1);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  unsigned b2 = byte(i + 2);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE2) {
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
  }
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t begin = std::string_view::npos;
  while (i < line.size()) {
    if (std::size_t space = spaceAt(line, i)) {
      if (begin != std::string_view::npos) out.push_back(line.substr(begin, i - begin));
      begin = std::string_view::npos;
      i += space;
    } else {
      if (begin == std::string_view::npos) begin = i;
      ++i;
    }
  }
  if (begin != std::string_view::npos) out.push_back(line.substr(begin));
  return out;
}

bool trimmedStartsWith(std::string_view line, std::string_view prefix) {
  std::size_t i = 0;
  while (std::size_t space = spaceAt(line, i)) i += space;
  return line.substr(i).starts_with(prefix);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

payload::MetricsMap parseNginxStatus(std::string_view text) {
  payload::MetricsMap metrics;
  std::vector<std::string_view> lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::vector<std::string_view> f = fields(line);
    if (line.starts_with("Active connections:") && f.size() >= 3) {
      metrics.set("active", atoiSafe(f[2]));
    } else if (line.starts_with("Reading:") && f.size() >= 6) {
      metrics.set("reading", atoiSafe(f[1]));
      metrics.set("writing", atoiSafe(f[3]));
      metrics.set("waiting", atoiSafe(f[5]));
    } else if (trimmedStartsWith(line, "server accepts") && i + 1 < lines.size()) {
      // The numbers line is looked at again in its own turn; on a real page
      // it matches nothing.
      std::vector<std::string_view> counts = fields(lines[i + 1]);
      if (counts.size() >= 3) {
        metrics.set("accepts", atoiSafe(counts[0]));
        metrics.set("handled", atoiSafe(counts[1]));
        metrics.set("requests", atoiSafe(counts[2]));
      }
    }
  }
  return metrics;
}

CheckResult collectNginx(const config::ServiceConfig& service, const CheckContext& context) {
  if (auto missing = nginxUnmet(service); !missing.empty()) return down(std::string(missing));
  const std::string& address = statusAddress(service);

  auto start = context.clock.steady();
  auto response = checkGet(context.http, address, kBodyLimit);
  if (!response) return down(std::move(response.error().message));
  // Time to the headers, so a slow body does not count.
  std::int64_t latency = latencyMs(start, response->headersAt);

  long code = response->status;
  CheckResult result;
  result.metrics = parseNginxStatus(response->body);
  result.metrics.set("latency_ms", latency);
  result.metrics.set("status_code", static_cast<std::int64_t>(code));
  addCertExpiry(result.metrics, *response, context.clock.wall());
  result.status = code == 200 ? kStatusUp : kStatusDegraded;
  return result;
}

std::string nginxTarget(const config::ServiceConfig& service) { return platform::redactUrl(statusAddress(service)); }

std::string_view nginxUnmet(const config::ServiceConfig& service) {
  return statusAddress(service).empty() ? "status_url 미설정" : "";
}

}  // namespace verdanth::collector
