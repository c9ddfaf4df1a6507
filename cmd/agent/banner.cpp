/*
 * Builds the text shown at start-up and tests once whether the collection server accepts a TCP
 * connection. The banner is written in two parts: the settings with the probe label first, then
 * the outcome and the closing rule. The blocking probe runs between them. Its result only changes
 * the wording, so an unreachable server does not stop start-up.
 */
#include "cmd/agent/banner.h"

#include <utility>

#include "internal/platform/net/net.h"
#include "internal/platform/net/url.h"

namespace verdanth::agent {
namespace {

constexpr std::string_view kInvalidServer = "유효하지 않은 서버 주소";

std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  // In UTF-8 every continuation byte has the form 10xxxxxx, so only bytes that begin a code point
  // are counted: "수집" is six bytes but counts as 2.
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

void appendLine(std::string& out, std::string_view label, std::string_view value) {
  out.append(label).append(value).push_back('\n');
}

}  // namespace

std::string padRight(std::string_view text, std::size_t width) {
  std::string padded(text);
  std::size_t length = codePoints(text);
  // The comparison also keeps the unsigned subtraction from wrapping when the text is longer than
  // width. For example, "redis" padded to 9 gains four spaces.
  if (length < width) padded.append(width - length, ' ');
  return padded;
}

ProbeResult checkServerConnection(std::string_view serverURL, std::chrono::milliseconds limit) {
  auto url = platform::parseUrl(serverURL);
  if (!url || url->host.empty()) return {false, std::string(kInvalidServer)};
  // A URL with a port already has it in host. Without one, https gets 443 and any other scheme
  // gets 80.
  std::string address =
      url->port.empty() ? platform::joinHostPort(url->hostname, url->scheme == "https" ? "443" : "80") : url->host;
  auto connection = platform::dialTcp(address, limit);
  if (!connection) return {false, std::move(connection.error().message)};
  return {true, std::move(address)};
}

std::string formatBannerLines(const Settings& settings) {
  std::string out;
  out.append(60, '=').append("\n Verdanth Unified Host Agent\n").append(60, '-').push_back('\n');
  appendLine(out, "  호스트명            : ", settings.hostname);
  appendLine(out, "  IP / OS             : ", settings.ipAddress + " / " + settings.osInfo);
  // A server URL may carry credentials; the screen and log collectors get none.
  appendLine(out, "  수집 서버 (Target)  : ", platform::redactUrl(settings.serverURL));
  appendLine(out, "  수집 주기           : ", std::to_string(settings.intervalSec) + "초");
  appendLine(out, "  설정된 서비스       : ", std::to_string(settings.services.size()) + "개");
  for (const auto& service : settings.services) {
    out.append("     - ")
        .append(padRight(service.Type, 9))
        .append(" ")
        .append(padRight(service.Name, 14))
        .append(" [")
        .append(service.Runtime)
        .append("] ")
        .append(service.Target())
        .push_back('\n');
  }
  return out;
}

std::string formatBannerHead(const Settings& settings) {
  return formatBannerLines(settings) + "  수집 서버 연결 확인 : ";
}

void printStartupBanner(const Settings& settings, const platform::Secrets& secrets, std::FILE* out) {
  std::string head = formatBannerHead(settings);
  std::fwrite(head.data(), 1, head.size(), out);
  std::fflush(out);

  // A URL that reads otherwise than its writer meant can put a piece of a
  // password where the host should be.
  ProbeResult probe = checkServerConnection(settings.serverURL);
  // Scrubbed for both outcomes, as the text is the address on success and the error message on
  // failure.
  const std::string text = secrets.scrub(probe.text);
  std::string tail =
      probe.reachable ? "✓ 연결 성공 (" + text + ")\n" : "✗ 연결 실패 (" + text + ") — 기동 후 자동 재시도합니다\n";
  tail.append(60, '=').push_back('\n');
  std::fwrite(tail.data(), 1, tail.size(), out);
  std::fflush(out);
}

}  // namespace verdanth::agent
