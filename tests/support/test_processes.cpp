/*
 * Starts real child processes for tests: holders of sockets, a pair sharing one listener, and
 * running copies of a program. Each is forked through forkTied, so that it dies with its parent,
 * and is handed to a ChildProcess, which kills and reaps it. Where the test process must hear from
 * the child, a close-on-exec pipe carries a pid or an errno back. Setup failures in the test
 * process throw.
 */
#include "tests/support/test_processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace verdanth::testsupport {
namespace {

[[noreturn]] void setupFailed(const std::string& what) { throw std::runtime_error("test process: " + what); }

// A pipe whose ends close on exec.
struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) setupFailed("pipe");
  return {fds[0], fds[1]};
}

[[noreturn]] void idleForever() {
  // pause returns after a handled signal, so the loop keeps the child from running on into the
  // test's code.
  for (;;) ::pause();
}

// A socket bound to 127.0.0.1 on a port the kernel picks; TCP ones listen.
int boundSocket(int type, int& port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    setupFailed("binding a socket");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads exactly size bytes within five seconds; false at the end of the pipe.
bool readWithin(int fd, void* out, std::size_t size) {
  auto* bytes = static_cast<char*>(out);
  std::size_t got = 0;
  while (got < size) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) setupFailed("no word from the child");
    ssize_t n = ::read(fd, bytes + got, size - got);
    // The end of the pipe means that every write end is closed. startCopyOf takes that as a
    // successful exec, startSharedListener as a failure.
    if (n == 0) return false;
    if (n < 0 && errno != EINTR) setupFailed("reading from the child");
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return true;
}

pid_t forkTiedOrFail() {
  pid_t pid = forkTied();
  if (pid < 0) setupFailed("fork");
  return pid;
}

}  // namespace

// Linux ties the death signal to the thread that forked, so a child also dies when that thread
// ends. The setting survives a plain exec but is not inherited by a fork, so a grandchild needs
// its own call.
pid_t forkTied() {
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl, the signal would never come; the changed parent pid reveals
    // that.
    if (::getppid() != parent) ::_exit(1);
  }
  return pid;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // `old` takes the process held so far and ends it at the closing brace. With pid_ 10 and
    // other.pid_ 20, pid_ becomes 20, other.pid_ -1, and 10 is killed.
    ChildProcess old(std::exchange(pid_, std::exchange(other.pid_, -1)));
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  // Beyond skipping an empty object this matters for kill, where 0 means the whole process group
  // and -1 every process it may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);  // a grandchild is reaped by whoever adopted it
}

ChildProcess holdInChild(int fd) {
  pid_t pid = forkTiedOrFail();
  if (pid == 0) idleForever();
  ::close(fd);
  return ChildProcess(pid);
}

Listener startListener(int type) {
  Listener listener;
  listener.process = holdInChild(boundSocket(type, listener.port));
  return listener;
}

SharedListener startSharedListener() {
  SharedListener shared;
  int fd = boundSocket(SOCK_STREAM, shared.port);
  Pipe news = makePipe();
  pid_t parent = forkTiedOrFail();
  if (parent == 0) {
    pid_t worker = forkTied();
    if (worker == 0) idleForever();
    // Only this child knows the worker's pid. A failed fork sends -1, which the test process
    // rejects below.
    if (::write(news.write, &worker, sizeof worker) != sizeof worker) ::_exit(1);
    idleForever();
  }
  ::close(fd);
  ::close(news.write);
  // Owned before the read, so that a timeout there, which throws, still kills the child.
  shared.parent = ChildProcess(parent);
  pid_t worker = -1;
  bool told = readWithin(news.read, &worker, sizeof worker);
  ::close(news.read);
  if (!told || worker <= 0) setupFailed("the listener's worker did not start");
  shared.worker = ChildProcess(worker);
  return shared;
}

ChildProcess startCopyOf(const std::string& program, const std::string& path, const std::vector<std::string>& args) {
  std::filesystem::copy_file(program, path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  // Built before the fork, because a child forked from a threaded process should not allocate. The
  // pointers stay valid as long as `path` and `args` do.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The pipe closes on a successful exec; a failed one writes its errno.
  Pipe news = makePipe();
  pid_t pid = forkTiedOrFail();
  if (pid == 0) {
    ::execv(path.c_str(), argv.data());
    // Saved at once, since the write may change errno.
    int error = errno;
    (void)!::write(news.write, &error, sizeof error);
    ::_exit(127);
  }
  ::close(news.write);
  ChildProcess child(pid);
  int error = 0;
  // True means that an errno arrived, so here a successful read is the failure.
  bool failed = readWithin(news.read, &error, sizeof error);
  ::close(news.read);
  if (failed) setupFailed("exec " + path + ": errno " + std::to_string(error));
  // The descriptors close early in an exec; the new arguments (and, before
  // them, the new name) appear a moment later.
  const std::string wanted = path + '\0';
  // 500 tries 10 ms apart give about five seconds. /proc ends each argument with a zero byte, so
  // `wanted` matches the whole first argument: "/tmp/a" does not match "/tmp/ab".
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string cmdline{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (cmdline.starts_with(wanted)) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  setupFailed(path + " did not start");
}

std::string uniqueProcessName(const std::string& prefix, std::size_t letters) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string name = prefix;
  // Each letter is one of 26, so four give 456976 names; a clash is unlikely but not checked for.
  for (std::size_t i = 0; i < letters; ++i) name += static_cast<char>(letter(random));
  return name;
}

}  // namespace verdanth::testsupport
