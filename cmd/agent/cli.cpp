#include "cmd/agent/cli.h"

#include "internal/platform/sql/versions.h"

namespace verdanth::agent {
namespace {

// One terminal screen: 80 columns, fewer than 24 lines.
constexpr std::string_view kHelpBody = R"(
Every interval, samples this host (CPU, memory, disk, load, network and disk
rates), checks the services of its service list and posts one JSON report to
the collection server; undelivered reports are held and re-sent. Without
arguments it runs until stopped, configured by its environment (empty: unset):

  MONITOR_SERVER_URL    http://localhost:8009/api/v1/host/metrics
  MONITOR_API_KEY       none: reports go without the X-Api-Key header
  COLLECT_INTERVAL_SEC  5 (seconds)        SEND_BUFFER_MAX  120 (reports)
  COLLECT_SCHEDULE      delay (rate, splay) SEND_RETRY_MAX_SEC    0: each pass
  SEND_RESEND_PER_PASS  0: all held         SEND_DROP_STATUS      unset: none
  CHECK_CONCURRENCY     1 (at once, max 64)  DB_CONN_MAX_AGE_SEC   0: new logins
  MONITOR_HOSTNAME      kernel node name   MONITOR_IP       discovered
  MONITOR_SILENT        unset ("true" silences the log on standard error)
  SERVICES_CONFIG       ./services.json    SEND_BUFFER_DIR  unset: memory only
  HOST_PROC /proc    HOST_ETC /etc    DOCKER_SOCK /var/run/docker.sock
  SSL_CERT_FILE, SSL_CERT_DIR (trust store)   PGSSLMODE, PGGSSENCMODE
  HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY (proxies, either letter case)

Files: ./.env (read first; the environment wins over it), the service list,
the kernel's files under HOST_PROC, the release files under HOST_ETC. Manuals:
README.md, REPORT.md in share/doc/verdanth-agent of the prefix (Debian: /usr).
)";

bool write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

}  // namespace

std::string_view agentVersion() { return VERDANTH_VERSION; }

Request parseCommandLine(std::span<const char* const> args) {
  if (args.empty()) return Request::Run;
  if (args.size() > 1) return Request::Misuse;
  std::string_view only = args.front();
  if (only == "--help") return Request::Help;
  if (only == "--version") return Request::Version;
  return Request::Misuse;
}

std::string usageText() { return "Usage: verdanth-agent [--help | --version]\n"; }

std::string misuseText(std::span<const char* const> args) {
  const bool firstIsKnown = parseCommandLine(args.first(1)) != Request::Misuse;
  const char* refused = firstIsKnown && args.size() > 1 ? args[1] : args.front();
  return std::string("verdanth-agent: ") + (firstIsKnown ? "unexpected" : "unknown") + " argument \"" + refused +
         "\"\n";
}

std::string helpText() { return usageText().append(kHelpBody); }

std::string versionText() {
  std::string text = "verdanth-agent " + std::string(agentVersion()) + "\n";
  for (const std::string& line : platform::libraryVersions()) text.append(line).push_back('\n');
  return text;
}

std::optional<int> answerCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  std::span<const char* const> args;
  if (argc > 1) args = {argv + 1, static_cast<std::size_t>(argc - 1)};
  // A help or version text that could not be written is a failure, as in
  // any command-line tool (a full disk, a closed pipe).
  switch (parseCommandLine(args)) {
    case Request::Run: return std::nullopt;
    case Request::Help: return write(out, helpText()) ? 0 : 1;
    case Request::Version: return write(out, versionText()) ? 0 : 1;
    case Request::Misuse: write(err, misuseText(args) + usageText()); return 2;
  }
  return 2;
}

}  // namespace verdanth::agent
