#pragma once

// The state a peer script of tests/peers writes: <statedir>/ports.env, one
// NAME=value a line. The state directory comes from VERDANTH_<PEER>_STATE,
// which CTest sets for tests that require the peer's fixture (set it by hand
// to run such a test alone).

#include <cstdlib>
#include <expected>
#include <fstream>
#include <map>
#include <string>

namespace verdanth::testsupport {

struct PeerState {
  std::string dir;
  std::map<std::string, std::string> values;

  // The value of `name`, empty when the state has none.
  [[nodiscard]] std::string get(const std::string& name) const {
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  }
  // The value of `name` as a port number, 0 when it has none.
  [[nodiscard]] int port(const std::string& name) const { return std::atoi(get(name).c_str()); }

  // `peer` is the peer's name in upper case ("NGINX"); every name in
  // `required` must be present.
  static std::expected<PeerState, std::string> load(const std::string& peer,
                                                    std::initializer_list<const char*> required) {
    std::string variable = "VERDANTH_" + peer + "_STATE";
    const char* dir = std::getenv(variable.c_str());
    if (dir == nullptr || *dir == '\0') {
      return std::unexpected(variable +
                             " is not set: run through ctest, or start the peer script with start <dir> "
                             "and set it to <dir>");
    }
    return loadDir(dir, required);
  }

  // The state in `dir` (a benchmark starts its peer itself).
  static std::expected<PeerState, std::string> loadDir(const std::string& dir,
                                                       std::initializer_list<const char*> required) {
    PeerState state{dir, {}};
    std::ifstream file(state.dir + "/ports.env");
    if (!file) return std::unexpected("no " + state.dir + "/ports.env: is the peer running?");
    std::string line;
    while (std::getline(file, line)) {
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) state.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const char* name : required) {
      if (state.get(name).empty()) return std::unexpected(state.dir + "/ports.env has no " + name);
    }
    return state;
  }
};

}  // namespace verdanth::testsupport
