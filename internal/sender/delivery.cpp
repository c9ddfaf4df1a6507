#include "internal/sender/delivery.h"

namespace verdanth::sender {

void Delivery::deliver(const payload::HostPayload& report) {
  backlog_.Push(report);
  const auto pending = static_cast<long long>(backlog_.Len());
  if (auto flushed = backlog_.Flush([this](std::string_view body) { return sender_.Send(body); }); !flushed) {
    const auto priority = refusesKey(flushed.error()) ? platform::Priority::kError : platform::Priority::kWarning;
    log_->printf(priority, "전송 실패 (%lld건 보관, 복구 시 재전송): %s", static_cast<long long>(backlog_.Len()),
                 secrets_.scrub(flushed.error().message).c_str());
    return;
  }
  if (pending > 1) log_->printf(platform::Priority::kInfo, "밀린 페이로드 %lld건 재전송 완료", pending);
  log_->printf(platform::Priority::kInfo, "전송 성공 (host=%s, services=%lld, CPU %.1f%%, MEM %.1f%%)",
               report.Hostname.c_str(), static_cast<long long>(report.Services.size()), report.System.CpuUsage,
               report.System.MemoryUsage);
}

}  // namespace verdanth::sender
