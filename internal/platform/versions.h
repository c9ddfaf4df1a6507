#pragma once

#include <string>
#include <vector>

namespace verdanth::platform {

// One line per client library the agent runs with, naming the version that
// is loaded at run time (which can differ from the one it was built with).
// Shown by --version, so a support request says what the host really has.
std::vector<std::string> libraryVersions();

}  // namespace verdanth::platform
