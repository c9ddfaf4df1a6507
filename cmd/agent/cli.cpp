/*
 * Answers the command line before the agent starts. The arguments are first reduced to one
 * Request, then answerCommandLine carries it out and returns an exit status, or nothing when the
 * agent should run. Help and version text is built as a string and written in one go, while the
 * set-up check and the single report return their own statuses.
 */
#include "cmd/agent/cli.h"

#include "cmd/agent/one_pass.h"
#include "cmd/agent/setup_check.h"
#include "internal/platform/sql/versions.h"

namespace verdanth::agent {
namespace {

// One terminal screen: 80 columns, fewer than 24 lines.
constexpr std::string_view kHelpBody = R"(
Every interval, samples this host, checks its services and posts one JSON report
to the collection server, re-sending failed ones later. Settings (empty: unset):

  MONITOR_SERVER_URL    http://localhost:8009/api/v1/host/metrics
  MONITOR_API_KEY       none: reports go without the X-Api-Key header
  COLLECT_INTERVAL_SEC  5 (seconds)        SEND_BUFFER_MAX  120 (reports)
  COLLECT_SCHEDULE      delay (rate, splay) SEND_RETRY_MAX_SEC    0: each pass
  SEND_RESEND_PER_PASS  0: all held         SEND_DROP_STATUS      unset: none
  CHECK_CONCURRENCY     1 (checks at once, max 64)  NATIVE_PORT_LOOKUP procfs
  DB_CONN_MAX_AGE_SEC   0: a new database login every pass
  MONITOR_HOSTNAME      kernel node name   MONITOR_IP       discovered
  MONITOR_SILENT        "true": no log     RELOAD_ON_SIGHUP "true": reloads list
  SERVICES_CONFIG       ./services.json    SEND_BUFFER_DIR  unset: memory only
  HOST_PROC /proc  HOST_ETC /etc  DOCKER_SOCK /var/run/docker.sock NOTIFY_SOCKET
  SSL_CERT_FILE, SSL_CERT_DIR (trust store)   PGSSLMODE, PGGSSENCMODE
  HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY (proxies, either letter case)

  --check  the set-up as start-up reads it and every problem (status 78 if any)
  --once   one report now, to standard output as it would be posted; sends none
Files: ./.env (read first; the environment wins over it), the service list.
Manuals: README.md, REPORT.md in share/doc/verdanth-agent (Debian: /usr).
)";

// A short text can sit whole in the stream's buffer, so a full disk may show only at the flush.
// ferror also catches a failure that fwrite has already met, since the stream keeps that flag.
bool write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

}  // namespace

std::string_view agentVersion() { return VERDANTH_VERSION; }

Request parseCommandLine(std::span<const char* const> args) {
  if (args.empty()) return Request::Run;
  // Two arguments are refused even if both are known, so "--help --version" is Misuse. The empty
  // case must be handled before front() is called.
  if (args.size() > 1) return Request::Misuse;
  std::string_view only = args.front();
  if (only == "--help") return Request::Help;
  if (only == "--version") return Request::Version;
  if (only == "--check") return Request::Check;
  if (only == "--once") return Request::Once;
  return Request::Misuse;
}

std::string usageText() { return "Usage: verdanth-agent [--help | --version | --check | --once]\n"; }

// Needs at least one argument, which a Misuse result guarantees. With "--help x" the first is
// known, so "x" is reported as unexpected; with "--foo --help" it is "--foo" that is reported as
// unknown.
std::string misuseText(std::span<const char* const> args) {
  const bool firstIsKnown = parseCommandLine(args.first(1)) != Request::Misuse;
  const char* refused = firstIsKnown && args.size() > 1 ? args[1] : args.front();
  return std::string("verdanth-agent: ") + (firstIsKnown ? "unexpected" : "unknown") + " argument \"" + refused +
         "\"\n";
}

// The raw literal starts with a newline, which leaves a blank line after the usage line.
std::string helpText() { return usageText().append(kHelpBody); }

std::string versionText() {
  std::string text = "verdanth-agent " + std::string(agentVersion()) + "\n";
  for (const std::string& line : platform::libraryVersions()) text.append(line).push_back('\n');
  return text;
}

std::optional<int> answerCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  std::span<const char* const> args;
  // The span stays empty when argc is 1 or even 0, where argc - 1 would turn into a huge size.
  if (argc > 1) args = {argv + 1, static_cast<std::size_t>(argc - 1)};
  // A help or version text that could not be written is a failure, as in
  // any command-line tool (a full disk, a closed pipe).
  switch (parseCommandLine(args)) {
    case Request::Run: return std::nullopt;
    case Request::Help: return write(out, helpText()) ? 0 : 1;
    case Request::Version: return write(out, versionText()) ? 0 : 1;
    case Request::Check: return runSetupCheck(out);
    case Request::Once: return runOnce(out, err);
    // The status is 2 whether or not the message could be written.
    case Request::Misuse: write(err, misuseText(args) + usageText()); return 2;
  }
  // Every enumerator returns above, so this is reached only by a value outside the enum. Having no
  // default lets a compiler warn when a new Request is not handled.
  return 2;
}

}  // namespace verdanth::agent
