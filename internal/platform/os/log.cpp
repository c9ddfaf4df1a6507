/*
 * Builds each log line whole in memory, as optional priority marker, local time, message and line
 * feed, then writes and flushes it before returning.
 */
#include "internal/platform/os/log.h"

#include <cstdarg>
#include <ctime>
#include <string>

namespace verdanth::platform {

void ProcessLog::printf(Priority priority, const char* format, ...) {
  if (out_ == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::size_t prefixLength = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);

  va_list args;
  va_start(args, format);
  // The measuring pass uses up the argument list it is given, so it gets a copy and args stays
  // fresh for the real formatting.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string line(journal_ ? journalPrefix(priority) : std::string_view());
  line.append(prefix, prefixLength);
  const std::size_t start = line.size();
  // An empty message or a formatting error (negative length) still logs a line, with the time
  // alone.
  if (length > 0) {
    line.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, args);
    line.pop_back();  // vsnprintf's terminating NUL
  }
  va_end(args);
  line.push_back('\n');
  // One write per line, so lines never interleave with other output.
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace verdanth::platform
