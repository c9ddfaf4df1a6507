/*
 * Chooses where unsent reports are kept, once for the process: on disk if the directory can be
 * used, else in memory. The helper opens the store, wraps it and loads what it holds. Its errors
 * come back as a Result, and openBacklog turns them into one warning and the memory buffer.
 */
#include "cmd/agent/backlog.h"

#include <cerrno>

namespace verdanth::agent {
namespace {

platform::Result<sender::DiskBacklog> openDiskBacklog(const std::string& dir, std::int64_t max,
                                                      platform::ProcessLog& log) {
  auto store = sender::ReportStore::Open(dir);
  if (!store) return std::unexpected(store.error());
  sender::DiskBacklog backlog(std::move(*store), max, log);
  auto loaded = backlog.Load();
  if (!loaded) return std::unexpected(loaded.error());
  // Logged only after Load has succeeded, so the log does not announce a directory that the caller
  // then gives up for memory.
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
  if (dir.empty()) return sender::NewBuffer(max);
  auto disk = openDiskBacklog(dir, max, log);
  if (disk) return std::move(*disk);
  // Mixing two agents' reports in one directory would send each twice.
  if (disk.error().code == EWOULDBLOCK) {
    log.printf(platform::Priority::kWarning, "전송 버퍼 디렉터리 %s 다른 에이전트가 사용 중 — 메모리에만 보관합니다",
               dir.c_str());
  } else {
    log.printf(platform::Priority::kWarning, "전송 버퍼 디렉터리 %s 사용 불가 (%s) — 메모리에만 보관합니다",
               dir.c_str(), disk.error().message.c_str());
  }
  return sender::NewBuffer(max);
}

}  // namespace verdanth::agent
