/*
 * Gathers the host facts from uname and from release files under a given root. The version lookup
 * tries the files in a fixed order, and one that can't be read or yields an empty version hands
 * over to the next. Only a failing uname is an error; a version found nowhere stays an empty
 * string.
 */
#include "internal/platform/os/hostinfo.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "internal/platform/os/file.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

// Release files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxReleaseFile = 64 * 1024;

// Copies the text out because the view points into buf, which ends with this call. Every read
// failure, a missing file included, becomes nullopt.
std::optional<std::string> readReleaseFile(const std::string& path) {
  std::string buf;
  auto text = readSmallFile(path, buf, kMaxReleaseFile, FileKind::RegularOnly);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string_view unquote(std::string_view value) {
  // The size test keeps a lone quote from counting as both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The value of KEY=value in a shell-style assignment file.
std::string assignedValue(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // On the last line end is npos, and end + 1 would wrap to 0 and scan the same text forever;
    // the empty view ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Requiring '=' right after the key keeps a longer name with the same beginning from matching.
    // The first matching line wins, even when its value is empty.
    if (line.starts_with(key) && line.substr(key.size()).starts_with('=')) {
      return std::string(unquote(trim(line.substr(key.size() + 1))));
    }
  }
  return {};
}

// "CentOS Linux release 7.9.2009 (Core)" and the like: the word after
// "release"; a file that is only a version ("12.8") is that version.
std::string versionFromReleaseLine(std::string_view text) {
  std::string_view line = trim(text.substr(0, text.find('\n')));
  constexpr std::string_view kMarker = "release ";
  if (std::size_t at = line.find(kMarker); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kMarker.size());
    // With no space after the version, find gives npos and substr takes the whole rest.
    return std::string(rest.substr(0, rest.find(' ')));
  }
  return std::string(line);
}

}  // namespace

std::string readPlatformVersion(const std::string& etcRoot) {
  if (auto lsb = readReleaseFile(etcRoot + "/lsb-release")) {
    if (std::string version = assignedValue(*lsb, "DISTRIB_RELEASE"); !version.empty()) return version;
  }
  for (const char* name : {"/debian_version", "/redhat-release", "/centos-release", "/fedora-release",
                           "/alpine-release", "/SuSE-release", "/arch-release", "/gentoo-release"}) {
    if (auto text = readReleaseFile(etcRoot + name)) {
      if (std::string version = versionFromReleaseLine(*text); !version.empty()) return version;
    }
  }
  if (auto osRelease = readReleaseFile(etcRoot + "/os-release")) return assignedValue(*osRelease, "VERSION_ID");
  return {};
}

Result<HostInfo> readHostInfo(const std::string& etcRoot) {
  utsname names{};
  if (::uname(&names) != 0) return fail(std::string("uname: ") + std::strerror(errno));
  return HostInfo{names.nodename, "linux", readPlatformVersion(etcRoot), names.release};
}

}  // namespace verdanth::platform
