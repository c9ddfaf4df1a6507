#include "internal/sender/delivery.h"

#include <nlohmann/json.hpp>

#include "internal/sender/drop_status.h"

namespace verdanth::sender {
namespace {

// The report's collected_at, or empty when the bytes do not hold one.
std::string collectedAt(const std::string& body) {
  const auto report = nlohmann::json::parse(body, nullptr, false);
  if (!report.is_object()) return {};
  const auto found = report.find("collected_at");
  return found != report.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::string_view> viewOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

void Delivery::deliver(const payload::HostPayload& report) {
  backlog_.Push(report);
  if (options_.retry.mayAttempt()) post(report);
  // What the pass leaves held reaches the disk before the next one; what it
  // delivered never cost a flush.
  backlog_.SyncHeld();
}

void Delivery::post(const payload::HostPayload& report) {
  const Pass pass = flush();
  if (pass.accepted > 0) lastDelivered_ = std::chrono::system_clock::now();
  if (!pass.outcome) {
    logFailure(pass.outcome.error());
    return;
  }
  options_.retry.succeeded();
  logSuccess(report, pass);
}

Delivery::Pass Delivery::flush() {
  Pass pass;
  std::size_t posted = 0;
  const auto send = [&](std::string_view body) {
    ++posted;
    auto sent = sender_.Send(body);
    pass.lastAccepted = sent.has_value();
    pass.accepted += pass.lastAccepted ? 1 : 0;
    return sent;
  };
  for (;;) {
    pass.outcome = backlog_.Flush(send, postsLeft(posted));
    if (pass.outcome || !options_.dropStatus.contains(pass.outcome.error().httpStatus)) return pass;
    dropOldest(pass.outcome.error().httpStatus);
    pass.outcome = {};
    if (backlog_.Len() == 0 || postsLeft(posted) == 0) return pass;
  }
}

std::size_t Delivery::postsLeft(std::size_t posted) const {
  if (options_.resendPerPass <= 0) return Backlog::kAll;
  // The pass's own post, then at most resendPerPass re-sends. Counted apart
  // rather than summed: the setting may be the largest number there is.
  const auto resends = static_cast<std::uint64_t>(options_.resendPerPass);
  const std::uint64_t resent = posted == 0 ? 0 : posted - 1;
  if (resent >= resends) return 0;
  return static_cast<std::size_t>(resends - resent) + (posted == 0 ? 1 : 0);
}

void Delivery::dropOldest(long status) {
  const std::string body = backlog_.SetAsideOldest();
  log_->printf(platform::Priority::kWarning, "%s", droppedLine(status, collectedAt(body)).c_str());
}

void Delivery::logFailure(const platform::Error& error) {
  const auto priority = refusesKey(error) ? platform::Priority::kError : platform::Priority::kWarning;
  log_->printf(priority, "전송 실패 (%lld건 보관, 복구 시 재전송): %s", static_cast<long long>(backlog_.Len()),
               secrets_.scrub(error.message).c_str());
  const auto wait = options_.retry.failed(error.httpStatus, viewOf(error.retryAfter));
  if (wait > std::chrono::nanoseconds{0}) {
    log_->printf(platform::Priority::kInfo, "%s", waitLine(wait, options_.retry.failures()).c_str());
  }
}

void Delivery::logSuccess(const payload::HostPayload& report, const Pass& pass) {
  if (backlog_.Len() > 0) {
    // Paced: the newest report waits its turn behind older ones.
    log_->printf(platform::Priority::kInfo, "밀린 페이로드 %lld건 재전송 — %lld건은 다음 주기에 이어 보냅니다",
                 pass.accepted, static_cast<long long>(backlog_.Len()));
    return;
  }
  if (pass.accepted > 1) log_->printf(platform::Priority::kInfo, "밀린 페이로드 %lld건 재전송 완료", pass.accepted);
  // Nothing to report when the newest report itself was dropped.
  if (!pass.lastAccepted) return;
  log_->printf(platform::Priority::kInfo, "전송 성공 (host=%s, services=%lld, CPU %.1f%%, MEM %.1f%%)",
               report.Hostname.c_str(), static_cast<long long>(report.Services.size()), report.System.CpuUsage,
               report.System.MemoryUsage);
}

}  // namespace verdanth::sender
