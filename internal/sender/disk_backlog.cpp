#include "internal/sender/disk_backlog.h"

#include "internal/payload/report_json.h"

namespace verdanth::sender {

platform::Result<DiskBacklog::Loaded> DiskBacklog::Load() {
  const auto keep = static_cast<std::size_t>(max_);
  auto stored = store_.Load(keep, [this](const std::string& name, const std::string& why, const std::string& aside) {
    if (aside.empty()) {
      log_->printf(platform::Priority::kWarning, "보관 파일 %s 손상 (%s) — 옮기지 못해 그대로 둡니다", name.c_str(),
                   why.c_str());
    } else {
      log_->printf(platform::Priority::kWarning, "보관 파일 %s 손상 (%s) — %s(으)로 옮겨 둡니다", name.c_str(),
                   why.c_str(), aside.c_str());
    }
  });
  if (!stored) return std::unexpected(stored.error());
  for (auto& report : stored->reports) {
    items_.push_back({std::move(report.body), std::move(report.name), std::nullopt});
  }
  return Loaded{.held = items_.size(), .dropped = stored->dropped};
}

void DiskBacklog::Push(const payload::HostPayload& report) {
  if (auto encoded = payload::writeReport(report, encoded_); !encoded) {
    // Nothing to store: it fails every flush at its turn until the bound
    // drops it, as in the memory backlog.
    items_.push_back({{}, {}, encoded.error()});
  } else {
    auto stored = store_.Store(encoded_);
    noteStoring(stored ? platform::Result<void>{} : std::unexpected(stored.error()));
    items_.push_back({encoded_, stored.value_or(""), std::nullopt});
  }
  trimToBound();
}

void DiskBacklog::forgetOldest() {
  const std::string file = std::move(items_.front().file);
  items_.pop_front();
  // A file that cannot be removed is sent again after a restart, which the
  // server tells apart by host and collected_at. Only storing decides the
  // log lines: on a full disk, removing works while storing does not.
  if (!file.empty()) (void)store_.Remove(file);
}

void DiskBacklog::trimToBound() {
  while (!items_.empty() && static_cast<std::int64_t>(items_.size()) > max_) forgetOldest();
}

void DiskBacklog::noteStoring(const platform::Result<void>& outcome) {
  if (!outcome && !storingFails_) {
    log_->printf(platform::Priority::kWarning, "보고 저장 실패 (%s) — 복구될 때까지 메모리에만 보관합니다",
                 outcome.error().message.c_str());
  } else if (outcome && storingFails_) {
    log_->printf(platform::Priority::kInfo, "보고 저장 재개 (%s)", store_.path().c_str());
  }
  storingFails_ = !outcome;
}

}  // namespace verdanth::sender
