#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/os/error.h"
#include "internal/platform/os/file.h"

namespace verdanth::sender {

// The backlog's directory: one file per report, "<20 digits>.json", holding
// the exact bytes posted. The number is a time in microseconds that only
// grows, so names sort in push order, across restarts too. Beside the
// reports the directory holds only the lock file ".lock" and the folder
// "damaged", where entries that are not whole reports are moved. A report
// is written as "<name>.tmp" and renamed into place when it is committed;
// holding a whole report, a temporary file loads as the report it is.
//
// Every file is read through the directory's descriptor, never through a
// symbolic link, and only when it is a regular file of at most
// kMaxReportBytes; anything else is moved aside unread.
//
// A stored report survives a kill of the process at once (the page cache
// outlives it), and a power cut only once it is committed and the directory
// synced. A removal is never flushed: one lost to a power cut sends the
// report once more.
//
// One store per directory: the lock keeps a second agent out for as long as
// this object lives. Used by one thread only.
class ReportStore {
 public:
  struct Stored {
    std::string name;
    std::string body;
  };
  // How data reaches the disk: fsync, unless a test counts the calls.
  using SyncFn = std::function<int(int fd)>;
  // Told of each entry moved aside: its name, why, and where it went (empty
  // when moving failed too; the entry is then left where it is).
  using DamagedFn = std::function<void(const std::string& name, const std::string& why, const std::string& aside)>;

  static constexpr const char* kLockName = ".lock";
  static constexpr const char* kAsideDir = "damaged";
  // A report costs about 400 bytes a service (the encoding benchmark's 20
  // services make 7.8 KB), so this holds a pass over the longest service
  // list the agent loads (10,000 entries); a larger file was not written by
  // this agent. Fixed rather than derived from today's list: the files were
  // written by an earlier process, whose list may have been longer.
  static constexpr std::size_t kMaxReportBytes = std::size_t{4} << 20;

  // Opens (creating) the directory and takes its lock. A directory another
  // process holds fails with code EWOULDBLOCK.
  static platform::Result<ReportStore> Open(const std::string& path, SyncFn sync = ::fsync);

  struct Loaded {
    std::vector<Stored> reports;  // oldest first
    std::size_t dropped = 0;      // older than the newest keep, removed unread
  };
  // The newest keep stored reports, oldest first; older report files are
  // removed without being read, so a crowded directory costs no more memory
  // than a full backlog. Anything else found is moved aside and named to
  // damaged; it never stops the load.
  platform::Result<Loaded> Load(std::size_t keep, const DamagedFn& damaged);

  // Stores body under a new temporary name, later than every name before,
  // without flushing it to disk; returns that name.
  // When writing fails and the path no longer leads to the directory held
  // (it was removed, or replaced), the directory is opened again as Open
  // opens it (created when missing, checked, locked) and the write tried
  // once more there; so storing resumes once the directory can be used
  // again.
  platform::Result<std::string> Store(std::string_view body);
  // Flushes a stored report to disk and renames it into place when it has
  // a temporary name; name becomes the name it has then. A file already
  // gone (its directory was removed) is left as it is.
  platform::Result<void> Commit(std::string& name);
  // Flushes the directory, so that the names commits gave survive a power
  // cut.
  platform::Result<void> SyncDirectory();
  // Forgets a stored report; a file already gone is no error.
  platform::Result<void> Remove(const std::string& name);
  // Moves a stored report into damaged, kept but never loaded again; the
  // new path.
  platform::Result<std::string> SetAside(const std::string& name);

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  ReportStore(std::string path, platform::UniqueFd dir, platform::UniqueFd lock, SyncFn sync)
      : path_(std::move(path)), dir_(std::move(dir)), lock_(std::move(lock)), sync_(std::move(sync)) {}

  std::string nextName();
  // Opens path_ afresh: false when it leads to the directory already held.
  platform::Result<bool> reopen();

  std::string path_;
  platform::UniqueFd dir_;
  platform::UniqueFd lock_;
  SyncFn sync_;
  std::uint64_t last_ = 0;  // the number of the latest name given or found
};

// "<20 digits>.json" for the number.
std::string reportFileName(std::uint64_t number);
// The number of a report file name, or 0 when name is not one: another
// form, or a number later than the system clock can ever read.
std::uint64_t reportFileNumber(std::string_view name);
// Why bytes are not a whole report, or empty when they are one: a report is
// a JSON document that starts with {"hostname":, as every encoded one does.
std::string whyNotAReport(std::string_view bytes);

}  // namespace verdanth::sender
