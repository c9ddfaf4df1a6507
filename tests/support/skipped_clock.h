#pragma once

#include <atomic>
#include <chrono>

namespace verdanth::testsupport {

// A steady clock the tests move on instead of waiting: the real one plus the
// seconds skipped so far. Lanes may read it while a test moves it.
inline std::atomic<std::chrono::seconds::rep> skippedSeconds{0};

inline std::chrono::steady_clock::time_point skippedNow() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(skippedSeconds.load());
}

}  // namespace verdanth::testsupport
