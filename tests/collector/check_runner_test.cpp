#include "internal/collector/check_runner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/collector/kept_connections.h"
#include "internal/platform/os/error.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono_literals;

TEST(CheckLanes, AtLeastOneAtMostTheServicesAndTheCap) {
  struct Case {
    std::int64_t wanted;
    std::size_t services;
    std::size_t lanes;
  };
  const Case cases[] = {
      {1, 5, 1}, {4, 5, 4},  {5, 5, 5},     {9, 5, 5},    {4, 0, 1},
      {0, 5, 1}, {-3, 5, 1}, {100, 80, 64}, {64, 80, 64}, {std::numeric_limits<std::int64_t>::max(), 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkLanes(c.wanted, c.services), c.lanes) << c.wanted << " wanted, " << c.services << " services";
  }
}

std::string noTarget(const config::ServiceConfig&) { return ""; }

CheckResult up(const config::ServiceConfig&, const CheckContext&) { return {std::string(kStatusUp), {}}; }

// --- every lane sees the whole context ---------------------------------------

struct LaneOptions {
  std::string text;
};

std::chrono::steady_clock::time_point fixedSteady() { return std::chrono::steady_clock::time_point(1h); }
std::chrono::system_clock::time_point fixedWall() { return std::chrono::system_clock::time_point(2h); }

platform::Secrets laneSecrets() {
  platform::Secrets secrets;
  secrets.add("lane-secret");
  return secrets;
}

KeptConnections laneKept(60s);

// Every field but the client away from its default.
CheckContext givenContext(platform::HttpClient& client) {
  return {.http = client,
          .procRoot = "/test/proc",
          .nativePortLookup = NativePortLookup::Netlink,
          .engineSocket = "/test/engine.sock",
          .clock = {.steady = fixedSteady, .wall = fixedWall},
          .limits = {.database = 3ms, .engineConnect = 4ms, .engineRequest = 5ms},
          .resolver = {.servers = "127.0.0.9:53"},
          .loginUser = "lane-user",
          .kindOptions = {LaneOptions{"lane options"}},
          .secrets = laneSecrets(),
          .keptConnections = &laneKept};
}

struct FieldCheck {
  const char* field;
  bool given;  // holds what givenContext put there
};

// One row per field, read through a binding of them all: a field added to
// the context without its row here stops this from compiling. The client is
// each lane's own and compared apart.
std::vector<FieldCheck> givenFieldsIn(const CheckContext& context) {
  [[maybe_unused]] const auto& [http, procRoot, nativePortLookup, engineSocket, clock, limits, resolver, loginUser,
                                kindOptions, secrets, keptConnections] = context;
  return {
      {"procRoot", procRoot == "/test/proc"},
      {"nativePortLookup", nativePortLookup == NativePortLookup::Netlink},
      {"engineSocket", engineSocket == "/test/engine.sock"},
      {"clock", clock.steady == fixedSteady && clock.wall == fixedWall},
      {"limits", limits.database == 3ms && limits.engineConnect == 4ms && limits.engineRequest == 5ms},
      {"resolver", resolver.servers == "127.0.0.9:53"},
      {"loginUser", loginUser == "lane-user"},
      {"kindOptions", optionsOf<LaneOptions>(context).text == "lane options"},
      {"secrets", secrets.scrub("lane-secret") == "***"},
      {"keptConnections", keptConnections == &laneKept},
  };
}

// What the recording check saw, one record per check. Each check waits
// until `lanes` checks have arrived, so with as many services as lanes
// every lane takes exactly one.
struct LaneRecords {
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t lanes = 0;
  std::vector<std::pair<std::thread::id, CheckContext>> seen;
};
LaneRecords records;

CheckResult recordContext(const config::ServiceConfig&, const CheckContext& context) {
  std::unique_lock lock(records.mutex);
  records.seen.emplace_back(std::this_thread::get_id(), context);
  records.arrived.notify_all();
  records.arrived.wait_for(lock, 10s, [] { return records.seen.size() >= records.lanes; });
  return {std::string(kStatusUp), {}};
}

constexpr CheckKind kRecordingKind{"recording", recordContext, noTarget};

TEST(CheckRunner, EveryLanesCheckSeesEveryFieldOfTheContext) {
  platform::HttpClient client;
  for (const FieldCheck& row : givenFieldsIn(CheckContext{.http = client})) {
    EXPECT_FALSE(row.given) << row.field << ": the test's value is the default";
  }

  const std::size_t lanes = 4;
  records.lanes = lanes;
  const std::vector<Service> services(lanes, Service{{}, &kRecordingKind});
  CheckRunner runner(givenContext(client), services, {.concurrency = static_cast<std::int64_t>(lanes)});
  ASSERT_EQ(runner.collectAll().size(), lanes);

  ASSERT_EQ(records.seen.size(), lanes);
  std::set<std::thread::id> threads;
  std::set<const platform::HttpClient*> clients;
  for (const auto& [thread, context] : records.seen) {
    threads.insert(thread);
    clients.insert(&context.http.get());
    EXPECT_EQ(&context.http.get() == &client, thread == std::this_thread::get_id()) << "only lane 0 has the caller's";
    for (const FieldCheck& row : givenFieldsIn(context)) EXPECT_TRUE(row.given) << row.field;
  }
  EXPECT_EQ(threads.size(), lanes);
  EXPECT_EQ(clients.size(), lanes);
}

// --- thread hooks of the kinds listed -----------------------------------------

struct HookCounts {
  std::mutex mutex;
  int made = 0;
  std::multiset<std::thread::id> started, stopped;
};
HookCounts listedHooks, unlistedHooks;

platform::ThreadHooks countingHooks(HookCounts& counts) {
  {
    std::lock_guard lock(counts.mutex);
    ++counts.made;
  }
  auto note = [&counts](std::multiset<std::thread::id>& into) {
    std::lock_guard lock(counts.mutex);
    into.insert(std::this_thread::get_id());
  };
  return {.start = [&counts, note] { note(counts.started); }, .stop = [&counts, note] { note(counts.stopped); }};
}

constexpr CheckKind kHookedKind{"hooked", up, noTarget, [] { return countingHooks(listedHooks); }};
constexpr CheckKind kUnlistedKind{"unlisted", up, noTarget, [] { return countingHooks(unlistedHooks); }};
constexpr CheckKind kPlainKind{"plain", up, noTarget};

TEST(CheckRunner, WorkersRunTheThreadHooksOfTheKindsListedMadeOnce) {
  struct Case {
    std::size_t lanes;
    int made;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{4, 1}}) {
    SCOPED_TRACE(c.lanes);
    for (HookCounts* counts : {&listedHooks, &unlistedHooks}) {
      counts->made = 0;
      counts->started.clear();
      counts->stopped.clear();
    }
    const std::vector<Service> services{{{}, &kHookedKind}, {{}, &kPlainKind}, {{}, &kHookedKind}, {{}, &kPlainKind}};
    platform::HttpClient client;
    {
      CheckRunner runner(CheckContext{.http = client}, services, {.concurrency = static_cast<std::int64_t>(c.lanes)});
      runner.collectAll();
      EXPECT_EQ(listedHooks.made, c.made);
      EXPECT_EQ(listedHooks.started.size(), c.lanes - 1);
      EXPECT_EQ(listedHooks.started.count(std::this_thread::get_id()), 0u);
      EXPECT_TRUE(listedHooks.stopped.empty());
    }
    EXPECT_EQ(listedHooks.stopped, listedHooks.started);
    EXPECT_EQ(unlistedHooks.made, 0);
    EXPECT_TRUE(unlistedHooks.started.empty());
  }
}

// A new list: its entries from the next pass, the lanes it gives within the
// concurrency, and the hooks of a kind it brings on every worker; workers
// whose lane goes away stop theirs.
using Names = std::vector<std::string>;

TEST(CheckRunner, ANewListTakesItsEntriesLanesAndThreadHooks) {
  listedHooks.made = 0;
  listedHooks.started.clear();
  listedHooks.stopped.clear();
  auto named = [](std::vector<std::pair<std::string, const CheckKind*>> entries) {
    std::vector<Service> services;
    for (auto& [name, kind] : entries) services.push_back({{.Name = name}, kind});
    return services;
  };
  auto names = [](const std::vector<payload::ServicePayload>& entries) {
    Names out;
    for (const auto& entry : entries) out.push_back(entry.Name);
    return out;
  };
  platform::HttpClient client;
  CheckRunner runner(CheckContext{.http = client}, named({{"a", &kPlainKind}, {"b", &kPlainKind}}), {.concurrency = 3});
  EXPECT_EQ(runner.lanes(), 2u);
  EXPECT_EQ(names(runner.collectAll()), (Names{"a", "b"}));
  EXPECT_TRUE(listedHooks.started.empty());

  runner.useServices(named({{"c", &kHookedKind}, {"d", &kPlainKind}, {"e", &kPlainKind}, {"f", &kHookedKind}}));
  EXPECT_EQ(runner.lanes(), 3u);
  EXPECT_EQ(names(runner.collectAll()), (Names{"c", "d", "e", "f"}));
  EXPECT_EQ(listedHooks.made, 1);
  EXPECT_EQ(listedHooks.started.size(), 2u);
  EXPECT_EQ(listedHooks.started.count(std::this_thread::get_id()), 0u);

  runner.useServices(named({{"g", &kPlainKind}}));
  EXPECT_EQ(runner.lanes(), 1u);
  EXPECT_EQ(listedHooks.stopped, listedHooks.started);
  EXPECT_EQ(names(runner.collectAll()), (Names{"g"}));
}

// --- kept connections move between lanes -----------------------------------

// A connection whose state is plain memory: a use on one lane that is not
// ordered before the next use on another is a race ThreadSanitizer reports.
struct LaneConnection {
  int uses = 0;
  std::vector<std::thread::id> threads;
  [[nodiscard]] bool reusable() const { return true; }
};

struct Logins {
  std::mutex mutex;
  int count = 0;
  std::set<std::thread::id> moved;  // threads that used a connection another thread opened or used
} logins;

// Every check of a pass waits for the others, so each lane takes one entry a
// pass and which lane takes which changes from pass to pass.
CheckResult onLaneConnection(const config::ServiceConfig& service, const CheckContext& context) {
  return onConnection<LaneConnection>(
      context, service,
      [] {
        std::lock_guard lock(logins.mutex);
        ++logins.count;
        return platform::Result<LaneConnection>(LaneConnection{});
      },
      [&](LaneConnection& connection) {
        ++connection.uses;
        if (!connection.threads.empty() && connection.threads.back() != std::this_thread::get_id()) {
          std::lock_guard lock(logins.mutex);
          logins.moved.insert(std::this_thread::get_id());
        }
        connection.threads.push_back(std::this_thread::get_id());
        return recordContext(service, context);
      });
}

constexpr CheckKind kKeptKind{"kept", onLaneConnection, noTarget};

TEST(CheckRunner, KeptConnectionsMoveBetweenLanesOnePerEntry) {
  const std::size_t lanes = 4;
  const int passes = 20;
  std::vector<config::ServiceConfig> entries;
  for (std::size_t i = 0; i < lanes; ++i) entries.push_back({.Type = "kept", .Name = std::to_string(i)});
  std::vector<Service> services;
  for (const auto& entry : entries) services.push_back({entry, &kKeptKind});

  platform::HttpClient client;
  KeptConnections kept(3600s);
  CheckRunner runner(CheckContext{.http = client, .keptConnections = &kept}, services, {.concurrency = lanes});
  for (int pass = 0; pass < passes; ++pass) {
    {
      std::lock_guard lock(records.mutex);
      records.seen.clear();
      records.lanes = lanes;
    }
    ASSERT_EQ(runner.collectAll().size(), lanes);
    EXPECT_EQ(kept.size(), lanes) << "pass " << pass;
  }
  EXPECT_EQ(logins.count, static_cast<int>(lanes)) << "one login per entry";
  EXPECT_FALSE(logins.moved.empty()) << "no connection ever changed lanes";
  for (const config::ServiceConfig& entry : entries) {
    auto connection = kept.take<LaneConnection>(entry, std::chrono::steady_clock::now());
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->connection.uses, passes) << entry.Name;
  }
}

}  // namespace
}  // namespace verdanth::collector
