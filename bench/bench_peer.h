#pragma once

// A real peer server for a benchmark program: tests/peers/<name>-peer.sh
// started in a temp dir on first use and stopped when the program ends.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace verdanth::bench {

// Runs a program to completion with its standard output discarded (the
// peer script announces itself there); standard error stays, for failures.
inline bool runQuiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Peer {
 public:
  explicit Peer(const std::string& name) : script_(script(name)) {
    std::string pattern = "/tmp/bench-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temp dir for " + name;
      return;
    }
    state_ = pattern;
    if (!runQuiet({"bash", script_, "start", state_})) {
      error_ = name + " could not be started by " + script_ + " (is it installed?)";
      return;
    }
    started_ = true;
    std::ifstream ports(state_ + "/ports.env");
    for (std::string line; std::getline(ports, line);) {
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (values_.empty()) error_ = name + " started but wrote no ports.env";
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  ~Peer() {
    if (started_) runQuiet({"bash", script_, "stop", state_});
    if (!state_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(state_, ignored);
    }
  }

  [[nodiscard]] const std::string& error() const { return error_; }
  // The value the peer wrote for `key`, empty when it failed or wrote none.
  [[nodiscard]] std::string get(const std::string& key) const {
    auto found = values_.find(key);
    return error_.empty() && found != values_.end() ? found->second : std::string();
  }
  // The port under `key`, 0 when the peer failed or wrote none.
  [[nodiscard]] int port(const std::string& key) const { return std::atoi(get(key).c_str()); }

 private:
  static std::string script(const std::string& name) {
    const std::string relative = "tests/peers/" + name + "-peer.sh";
    if (const char* dir = std::getenv("VERDANTH_SOURCE_DIR"); dir != nullptr && *dir != '\0') {
      return std::string(dir) + "/" + relative;
    }
    // This file sits in bench/ of the source tree.
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / relative).string();
  }

  std::string script_;
  std::string state_;
  std::string error_;
  bool started_ = false;
  std::map<std::string, std::string> values_;
};

}  // namespace verdanth::bench
