/*
 * Turns a comma-separated list into the set of HTTP statuses whose reports are dropped, with a
 * warning for each refused entry, and words the log line for a dropped report.
 */
#include "internal/sender/drop_status.h"

#include "internal/platform/text/text.h"

namespace verdanth::sender {
namespace {

bool isPassing(long status) {
  return status == 401 || status == 403 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// 200 is the only success; anything else a server can answer is a failure.
bool isFailureStatus(std::string_view entry) {
  // The length is checked first because text order matches number order only at equal length: "99"
  // would sort after "599".
  return entry.size() == 3 && platform::allDigits(entry) && entry >= "100" && entry <= "599" && entry != "200";
}

std::string ignoredLine(std::string_view entry, std::string_view why) {
  return "SEND_DROP_STATUS 항목 \"" + std::string(entry) + "\" 무시 — " + std::string(why);
}

}  // namespace

// For example, "404, 503,,abc" gives the set {404} and two warnings, for 503 and abc.
DropStatuses parseDropStatus(std::string_view text) {
  DropStatuses out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = platform::trimBlanks(text.substr(0, comma));
    // Without a comma, npos + 1 would wrap to 0 and the last entry would repeat forever.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    if (!isFailureStatus(entry)) {
      out.warnings.push_back(ignoredLine(entry, "HTTP 실패 상태가 아닙니다"));
      continue;
    }
    const long status = static_cast<long>(platform::parseI64(entry).value_or(0));
    if (isPassing(status)) {
      out.warnings.push_back(ignoredLine(entry, "일시적인 실패라 보고를 버리지 않습니다"));
      continue;
    }
    out.statuses.insert(status);
  }
  return out;
}

// An empty collectedAt leaves nothing after "collected_at=".
std::string droppedLine(long status, std::string_view collectedAt) {
  return "보고 폐기 (HTTP " + std::to_string(status) + ", collected_at=" + std::string(collectedAt) +
         ") — 서버가 받지 않는 보고라 다시 보내지 않습니다";
}

}  // namespace verdanth::sender
