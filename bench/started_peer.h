#pragma once

// A real peer server of tests/peers/<name>-peer.sh, started in a temp dir
// for one benchmark program and stopped again when the program ends.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/peer_state.h"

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

class StartedPeer {
 public:
  // `required`: the names its ports.env must hold.
  StartedPeer(const std::string& name, std::initializer_list<const char*> required) : script_(scriptFor(name)) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("bench-" + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temp dir for " + name;
      return;
    }
    dir_ = pattern;
    if (!runQuiet({"bash", script_, "start", dir_})) {
      error_ = name + " could not be started by " + script_ + " (is it installed?)";
      return;
    }
    started_ = true;
    auto loaded = testsupport::PeerState::loadDir(dir_, required);
    if (loaded) {
      state_ = std::move(*loaded);
    } else {
      error_ = loaded.error();
    }
  }
  StartedPeer(const StartedPeer&) = delete;
  StartedPeer& operator=(const StartedPeer&) = delete;

  ~StartedPeer() {
    if (started_) runQuiet({"bash", script_, "stop", dir_});
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // Null when the peer did not come up; error() tells why.
  [[nodiscard]] const testsupport::PeerState* state() const { return state_ ? &*state_ : nullptr; }
  [[nodiscard]] const std::string& error() const { return error_; }
  // A value of its state; empty when it has none or did not come up.
  [[nodiscard]] std::string get(const std::string& name) const { return state_ ? state_->get(name) : std::string(); }

 private:
  static std::string scriptFor(const std::string& name) {
    std::string relative = "tests/peers/" + name + "-peer.sh";
    if (const char* dir = std::getenv("VERDANTH_SOURCE_DIR"); dir != nullptr && *dir != '\0') {
      return std::string(dir) + "/" + relative;
    }
    // This file sits in bench/ of the source tree.
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / relative).string();
  }

  std::string script_;
  std::string dir_;
  std::string error_;
  bool started_ = false;
  std::optional<testsupport::PeerState> state_;
};

}  // namespace verdanth::bench
