#include "internal/sender/backlog.h"

#include <cerrno>

#include "internal/payload/report_json.h"

namespace verdanth::sender {

platform::Result<Backlog::Loaded> Backlog::Load() {
  if (!store_) return Loaded{};
  const auto keep = static_cast<std::size_t>(max_);
  auto stored = store_->Load(keep, [this](const std::string& name, const std::string& why, const std::string& aside) {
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

void Backlog::Push(const payload::HostPayload& report) {
  if (auto encoded = payload::writeReport(report, encoded_); !encoded) {
    // Nothing to post or store: it fails every flush at its turn until the
    // bound drops it.
    items_.push_back({{}, {}, encoded.error()});
  } else {
    items_.push_back({encoded_, storedFile(encoded_), std::nullopt});
  }
  trimToBound();
}

platform::Result<void> Backlog::Flush(const SendFn& send, std::size_t most) {
  for (std::size_t offered = 0; offered < most && !items_.empty(); ++offered) {
    const Held& oldest = items_.front();
    if (oldest.unencodable) return std::unexpected(*oldest.unencodable);
    platform::Result<void> sent = send(std::string_view(oldest.body));
    if (!sent) return sent;
    forgetOldest();
  }
  return {};
}

void Backlog::SyncHeld() {
  if (!store_) return;
  bool committed = false;
  for (Held& held : items_) {
    if (held.file.empty() || held.synced) continue;
    if (auto outcome = store_->Commit(held.file); !outcome) return noteStoring(outcome);
    committed = true;
  }
  if (!committed) return;
  if (auto outcome = store_->SyncDirectory(); !outcome) return noteStoring(outcome);
  // Only now: a retry after a failure commits again what was committed
  // before it, which costs one more flush of a file and nothing else.
  for (Held& held : items_) held.synced = true;
}

std::string Backlog::SetAsideOldest() {
  Held oldest = std::move(items_.front());
  items_.pop_front();
  // A file that cannot be moved stays a report: a later process offers it
  // once more, and the server refuses it once more.
  if (!oldest.file.empty()) (void)store_->SetAside(oldest.file);
  return std::move(oldest.body);
}

std::string Backlog::storedFile(std::string_view body) {
  if (!store_) return {};
  auto stored = store_->Store(body);
  noteStoring(stored ? platform::Result<void>{} : std::unexpected(stored.error()));
  return stored.value_or("");
}

void Backlog::forgetOldest() {
  const std::string file = std::move(items_.front().file);
  items_.pop_front();
  // A file that cannot be removed is sent again after a restart, which the
  // server tells apart by host and collected_at. Only storing decides the
  // log lines: on a full disk, removing works while storing does not.
  if (!file.empty()) (void)store_->Remove(file);
}

void Backlog::trimToBound() {
  while (!items_.empty() && static_cast<std::int64_t>(items_.size()) > max_) {
    forgetOldest();
    ++droppedByBound_;
  }
}

void Backlog::noteStoring(const platform::Result<void>& outcome) {
  if (!outcome && !storingFails_) {
    log_->printf(platform::Priority::kWarning, "보고 저장 실패 (%s) — 복구될 때까지 메모리에만 보관합니다",
                 outcome.error().message.c_str());
  } else if (outcome && storingFails_) {
    log_->printf(platform::Priority::kInfo, "보고 저장 재개 (%s)", store_->path().c_str());
  }
  storingFails_ = !outcome;
}

namespace {

platform::Result<Backlog> openOnDisk(const std::string& dir, std::int64_t max, platform::ProcessLog& log) {
  auto store = ReportStore::Open(dir);
  if (!store) return std::unexpected(store.error());
  Backlog backlog(max, std::move(*store), log);
  auto loaded = backlog.Load();
  if (!loaded) return std::unexpected(loaded.error());
  log.printf(platform::Priority::kInfo, "전송 버퍼 디렉터리 %s 사용 — 보관된 보고 %zu건을 불러왔습니다", dir.c_str(),
             loaded->held);
  if (loaded->dropped > 0) {
    log.printf(platform::Priority::kWarning, "보관 한도 %lld건 초과 — 오래된 보고 %zu건을 지웠습니다",
               static_cast<long long>(max), loaded->dropped);
  }
  return backlog;
}

}  // namespace

Backlog openBacklog(const std::string& dir, std::int64_t max, platform::ProcessLog& log) {
  if (dir.empty()) return Backlog(max);
  auto disk = openOnDisk(dir, max, log);
  if (disk) return std::move(*disk);
  // Mixing two agents' reports in one directory would send each twice.
  if (disk.error().code == EWOULDBLOCK) {
    log.printf(platform::Priority::kWarning, "전송 버퍼 디렉터리 %s 다른 에이전트가 사용 중 — 메모리에만 보관합니다",
               dir.c_str());
  } else {
    log.printf(platform::Priority::kWarning, "%s", unusableDirLine(dir, disk.error().message).c_str());
  }
  return Backlog(max);
}

std::string unusableDirLine(const std::string& dir, const std::string& reason) {
  return "전송 버퍼 디렉터리 " + dir + " 사용 불가 (" + reason + ") — 메모리에만 보관합니다";
}

}  // namespace verdanth::sender
