/*
 * Starts the agent binary with both output streams on pipes and gathers what it writes. The
 * constructor forks and executes it; after that the reading methods all go through pump, which
 * moves available bytes into out_ and err_ until a deadline. pid_ is positive only while there is
 * a child to reap, and a descriptor becomes -1 once its stream has ended, so stop and the
 * destructor can follow any other call. runAgent wraps a whole run, from start to exit status and
 * captured text.
 */
#include "tests/support/agent_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace verdanth::testsupport {
namespace {

std::size_t countOf(const std::string& text, const std::string& marker) {
  std::size_t count = 0;
  // The search resumes behind each match, so matches do not overlap: "aa" occurs twice in "aaaa".
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size())) {
    ++count;
  }
  return count;
}

// A sanitized build's options (make sanitize) reach the agent too; they
// change nothing the agent does and are unset in every other build.
void addSanitizerOptions(std::vector<std::string>& environment) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
}

}  // namespace

AgentProcess::AgentProcess(const std::vector<std::string>& environment, const std::string& workingDir,
                           const std::vector<int>& closed, bool stderrIsJournal,
                           const std::vector<std::string>& arguments) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps these descriptors out of the agent and of other agents started later. An
  // inherited write end would hold the pipe open after its own child had died; the copies made by
  // dup2 do not carry the flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> entries = environment;
  addSanitizerOptions(entries);
  struct stat stream {};
  // The variable has the form device:inode. The child gets this same pipe as standard error, so
  // its own fstat there gives the same two numbers.
  if (stderrIsJournal && ::fstat(errPipe[1], &stream) == 0) {
    entries.push_back("JOURNAL_STREAM=" + std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino));
  }
  // The pointers refer to strings in `entries` and `arguments`, so `entries` must be complete by
  // now. Both arrays are built before the fork, which leaves the child only system calls to make
  // before execve.
  std::vector<char*> envp;
  for (const auto& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(VERDANTH_AGENT_BINARY)};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    // After the dup2 calls, so that a listed stream loses its pipe again; the parent then reads an
    // end of file on it.
    for (int fd : closed) ::close(fd);
    // 127 is the shell's status for a command that could not be run; a failed execve ends the same
    // way.
    if (::chdir(workingDir.c_str()) != 0) ::_exit(127);
    ::execve(VERDANTH_AGENT_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent has just given up its write ends. Had it kept them, reading would never reach the
  // end of a stream.
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

AgentProcess::~AgentProcess() {
  // First, because its drain still reads from both descriptors and may itself close them.
  stop();
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

// Does one round of reading, at most 4096 bytes from each stream, and returns whether there was
// progress. False means that the deadline passed, both streams have ended or poll failed, so
// callers can loop on it.
bool AgentProcess::pump(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cast cuts off fractions, so less than a millisecond left counts as none.
  if (left.count() <= 0 || (outFd_ < 0 && errFd_ < 0)) return false;
  // A stream at its end is polled no more (poll skips a negative
  // descriptor), so that it cannot cut short the wait for the other.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
  bool any = false;
  char chunk[4096];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP may come without POLLIN once the writer is gone and the pipe is empty; the read is
    // still needed to see the end and close the descriptor.
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
    if (n > 0) (i == 0 ? out_ : err_).append(chunk, static_cast<std::size_t>(n));
    if (n == 0) {
      ::close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
    // An end of file counts as progress, so a caller's loop goes on to the other stream.
    any = any || n >= 0;
  }
  return any;
}

std::string AgentProcess::readStdoutUntil(const std::string& marker, int count, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Counts over everything captured since the start: after waiting for one marker, the wait for
  // the next must ask for 2. Standard error is collected along the way.
  while (countOf(out_, marker) < static_cast<std::size_t>(count) && pump(deadline)) {
  }
  return out_;
}

std::string AgentProcess::readStderrLines(int count, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (countOf(err_, "\n") < static_cast<std::size_t>(count) && pump(deadline)) {
  }
  return err_;
}

std::optional<int> AgentProcess::waitForExit(std::chrono::milliseconds limit) {
  // Nothing is left to wait for once a status has been reported or the child was stopped.
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Reading keeps a chatty child from blocking on a full pipe.
    if (!pump(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)))) {
      // With both streams closed pump returns at once, and without this pause the loop would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The child is reaped and its number may be given to another process, so stop must not signal
  // it.
  pid_ = -1;
  // Ends when both streams are closed or nothing has arrived for 50 ms.
  while (pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
  }
  return status;
}

void AgentProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // Drain what the child wrote before it died.
  while (pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
  }
}

int AgentProcess::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Reading comes first, so a child with much to say cannot block on a full pipe. The reaping
  // below shares the same deadline.
  while ((outFd_ >= 0 || errFd_ >= 0) && pump(deadline)) {
  }
  int status = 0;
  while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      stop();
      return -1;
    }
    ::usleep(10'000);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

AgentRun runAgent(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::string& workingDir, std::chrono::milliseconds limit) {
  AgentProcess agent(environment, workingDir, {}, false, arguments);
  AgentRun run;
  // Must come before the copies: the text is complete only when the wait is over.
  run.status = agent.wait(limit);
  run.out = agent.out();
  run.err = agent.err();
  return run;
}

std::vector<std::string> reportingEnvironment(const std::string& serverURL, std::vector<std::string> extra) {
  std::vector<std::string> environment{
      "PATH=/usr/bin:/bin",  "MONITOR_SERVER_URL=" + serverURL, "MONITOR_API_KEY=e2e-key", "MONITOR_HOSTNAME=e2e-host",
      "MONITOR_IP=10.9.8.7", "COLLECT_INTERVAL_SEC=1",
  };
  // Appended, not merged: a name that `extra` repeats stands in the environment twice.
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

}  // namespace verdanth::testsupport
