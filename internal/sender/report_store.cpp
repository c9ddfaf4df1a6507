#include "internal/sender/report_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "internal/platform/os/dir.h"
#include "internal/platform/os/private_dir.h"

namespace verdanth::sender {
namespace {

constexpr std::size_t kDigits = 20;
constexpr std::string_view kSuffix = ".json";
constexpr std::string_view kReportStart = R"({"hostname":)";
// The latest time the system clock can read, in microseconds (in the year
// 2262): a name beyond it was never given by this agent, and taking it as
// the latest name would push every later name towards the end of 64 bits.
constexpr std::uint64_t kClockEnd = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::duration::max()).count());

std::uint64_t nowMicros() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// The number of a stored report's file: its own name, or the temporary
// name it had before a kill cut its write short of the rename.
std::uint64_t storedNumber(std::string_view name) {
  if (name.ends_with(platform::kTemporarySuffix)) name.remove_suffix(platform::kTemporarySuffix.size());
  return reportFileNumber(name);
}

}  // namespace

std::string reportFileName(std::uint64_t number) {
  char name[kDigits + kSuffix.size() + 1];
  std::snprintf(name, sizeof name, "%020llu.json", static_cast<unsigned long long>(number));
  return name;
}

std::uint64_t reportFileNumber(std::string_view name) {
  if (name.size() != kDigits + kSuffix.size() || !name.ends_with(kSuffix)) return 0;
  std::uint64_t number = 0;
  for (char c : name.substr(0, kDigits)) {
    if (c < '0' || c > '9') return 0;
    // 20 digits can exceed 64 bits; such a name was never ours.
    if (number > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return 0;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number <= kClockEnd ? number : 0;
}

std::string whyNotAReport(std::string_view bytes) {
  if (bytes.empty()) return "empty";
  if (!bytes.starts_with(kReportStart)) return "not a report";
  if (!nlohmann::json::accept(bytes)) return "not a whole JSON document";
  return {};
}

platform::Result<ReportStore> ReportStore::Open(const std::string& path, SyncFn sync) {
  auto dir = platform::openPrivateDir(path);
  if (!dir) return std::unexpected(dir.error());
  auto lock = platform::lockInDir(dir->get(), kLockName);
  if (!lock) return std::unexpected(lock.error());
  return ReportStore(path, std::move(*dir), std::move(*lock), std::move(sync));
}

platform::Result<ReportStore::Loaded> ReportStore::Load(std::size_t keep, const DamagedFn& damaged) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> others;  // name, why
  auto listing = platform::openDir(dir_.get(), ".");
  if (!listing) return std::unexpected(listing.error());
  platform::DirReader reader;
  reader.reset(std::move(*listing));
  for (std::string_view name; reader.next(name);) {
    if (name == kLockName || name == kAsideDir) continue;
    if (storedNumber(name) != 0) {
      names.emplace_back(name);
    } else {
      others.emplace_back(std::string(name), "not a report file name");
    }
  }
  if (reader.error() != 0) return std::unexpected(platform::osError("read", path_, reader.error()));
  // The digits come first and have one length, so the byte order of the
  // names is their numbers' order (a temporary name after its final one).
  std::sort(names.begin(), names.end());
  if (!names.empty()) last_ = std::max(last_, storedNumber(names.back()));

  Loaded loaded;
  const std::size_t older = names.size() > keep ? names.size() - keep : 0;
  for (std::size_t i = 0; i < older; ++i) loaded.dropped += Remove(names[i]).has_value();
  std::string buf;
  for (std::size_t i = older; i < names.size(); ++i) {
    std::string& name = names[i];
    auto bytes = platform::readRegularFileAt(dir_.get(), path_, name, buf, kMaxReportBytes);
    std::string why = bytes ? whyNotAReport(*bytes) : bytes.error().message;
    if (!why.empty()) {
      others.emplace_back(std::move(name), std::move(why));
      continue;
    }
    loaded.reports.push_back({std::move(name), std::string(*bytes)});
  }
  for (const auto& [name, why] : others) {
    auto aside = platform::moveAside(dir_.get(), name, kAsideDir);
    damaged(name, aside ? why : why + "; " + aside.error().message, aside.value_or(""));
  }
  return loaded;
}

platform::Result<std::string> ReportStore::SetAside(const std::string& name) {
  return platform::moveAside(dir_.get(), name, kAsideDir);
}

std::string ReportStore::nextName() {
  last_ = std::max(last_ + 1, nowMicros());
  return reportFileName(last_);
}

platform::Result<std::string> ReportStore::Store(std::string_view body) {
  // Temporary until committed: most reports are accepted and removed
  // before then, and are spared the rename (a fifth of what storing and
  // removing a report costs).
  std::string name = nextName() + std::string(platform::kTemporarySuffix);
  if (auto written = platform::writeNewFile(dir_.get(), name, body); !written) {
    auto reopened = reopen();
    if (!reopened) return std::unexpected(reopened.error());
    if (!*reopened) return std::unexpected(written.error());  // the same directory: retrying cannot help
    if (auto again = platform::writeNewFile(dir_.get(), name, body); !again) return std::unexpected(again.error());
  }
  return name;
}

platform::Result<bool> ReportStore::reopen() {
  auto dir = platform::openPrivateDir(path_);
  if (!dir) return std::unexpected(dir.error());
  if (platform::sameFile(dir->get(), dir_.get())) return false;
  auto lock = platform::lockInDir(dir->get(), kLockName);
  if (!lock) return std::unexpected(lock.error());
  dir_ = std::move(*dir);
  lock_ = std::move(*lock);
  return true;
}

platform::Result<void> ReportStore::Commit(std::string& name) {
  platform::UniqueFd file(::openat(dir_.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid() && errno == ENOENT) return {};
  if (!file.valid()) return std::unexpected(platform::osError("open", path_ + "/" + name, errno));
  // The bytes first: a name must never reach the disk before what it holds.
  if (sync_(file.get()) != 0) return std::unexpected(platform::osError("fsync", path_ + "/" + name, errno));
  if (!name.ends_with(platform::kTemporarySuffix)) return {};
  std::string final = name.substr(0, name.size() - platform::kTemporarySuffix.size());
  if (::renameat(dir_.get(), name.c_str(), dir_.get(), final.c_str()) != 0) {
    return std::unexpected(platform::osError("rename", path_ + "/" + name, errno));
  }
  name = std::move(final);
  return {};
}

platform::Result<void> ReportStore::SyncDirectory() {
  if (sync_(dir_.get()) != 0) return std::unexpected(platform::osError("fsync", path_, errno));
  return {};
}

platform::Result<void> ReportStore::Remove(const std::string& name) {
  if (::unlinkat(dir_.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(platform::osError("remove", path_ + "/" + name, errno));
  }
  return {};
}

}  // namespace verdanth::sender
