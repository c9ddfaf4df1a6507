#pragma once

#include <string>
#include <vector>

namespace verdanth::platform {

// One line per client library the agent runs with, naming the version that
// is loaded at run time (which can differ from the one it was built with).
// Shown by --version, so a support request says what the host really has.
// The database clients, loaded only when a check needs them, are loaded to
// be named, and are "not installed" when they cannot be loaded.
std::vector<std::string> libraryVersions();

}  // namespace verdanth::platform
