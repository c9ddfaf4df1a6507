#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace verdanth::testsupport {

// The built agent binary run as a child process with an exact environment
// (and the sanitizer options of the test, if any) and working directory; its
// standard output and standard error are captured. The child is killed when
// the object goes away.
class AgentProcess {
 public:
  // `closed` lists standard descriptors the child starts without, as a shell
  // gives with `2>&-`; nothing is captured from those. With
  // `stderrIsJournal`, JOURNAL_STREAM names the child's standard error, as
  // systemd sets it when that stream is the journal. `arguments` follow the
  // program name.
  AgentProcess(const std::vector<std::string>& environment, const std::string& workingDir,
               const std::vector<int>& closed = {}, bool stderrIsJournal = false,
               const std::vector<std::string>& arguments = {});
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;
  ~AgentProcess();

  // Reads standard output until it holds `count` occurrences of marker or
  // the limit passes; returns everything read so far.
  std::string readStdoutUntil(const std::string& marker, int count, std::chrono::milliseconds limit);

  // Reads standard error until it holds `count` line feeds or the limit
  // passes; returns everything read so far.
  std::string readStderrLines(int count, std::chrono::milliseconds limit);

  // Waits up to limit for the child to end on its own and drains its
  // streams; its wait status (as waitpid gives it), or nothing while it
  // still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

  // Kills the child and returns what is left unread on both streams.
  void stop();

  // Reads both streams until the child has closed them and exited, or the
  // limit passes (the child is then killed). Returns its exit status, or -1
  // when it had to be killed or died of a signal.
  int wait(std::chrono::milliseconds limit);

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  bool pump(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

// What a run of the agent to its end gave.
struct AgentRun {
  int status = -1;  // as AgentProcess::wait
  std::string out;
  std::string err;
};

// Runs the agent with arguments, an exact environment and a working
// directory until it exits (killed at the limit).
AgentRun runAgent(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::string& workingDir, std::chrono::milliseconds limit);

// The environment of an agent that reports every second to `serverURL` as
// host "e2e-host" at 10.9.8.7 with the key "e2e-key", then `extra`.
std::vector<std::string> reportingEnvironment(const std::string& serverURL, std::vector<std::string> extra = {});

}  // namespace verdanth::testsupport
