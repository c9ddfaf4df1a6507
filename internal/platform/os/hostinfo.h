#pragma once

#include <string>
#include <string_view>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// What the agent tells about the host it runs on.
struct HostInfo {
  std::string hostname;         // the kernel's node name
  std::string os;               // always "linux"
  std::string platformVersion;  // the distribution's version, possibly empty
  std::string kernelVersion;    // the kernel release
};

// Reads the host facts: uname for the node name and the kernel release, the
// release files under etcRoot for the distribution version. Fails only when
// the kernel cannot be asked.
Result<HostInfo> readHostInfo(const std::string& etcRoot);

// The distribution version from the release files under etcRoot, first
// found wins: LSB release data, a distribution's own release file, then
// os-release. Empty when none of them tells.
std::string readPlatformVersion(const std::string& etcRoot);

}  // namespace verdanth::platform
