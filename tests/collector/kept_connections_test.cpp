/*
 * Tests the store of kept connections by itself, then onConnection, which takes a connection from
 * it or logs in, measures, and puts a usable one back. Numbered fakes stand in for database
 * sessions: check() hands out the logins of a Script in order and records the number of each
 * connection measured, so the record shows which one served which pass. Time is passed in or read
 * from a static offset, so connections age without waiting.
 */
#include "internal/collector/kept_connections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/os/error.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono_literals;

// A connection the test scripts: its number, whether its ping answers and
// whether it stays fit after the check.
struct FakeConnection {
  int number = 0;
  bool answers = true;
  bool fit = true;
  [[nodiscard]] bool reusable() const { return fit; }
};

// Only the DSN varies between entries, so it alone decides here whether two entries have the same
// settings.
config::ServiceConfig entry(const std::string& dsn) { return {.Type = "postgres", .Name = "db", .DSN = dsn}; }

std::chrono::steady_clock::time_point start() { return std::chrono::steady_clock::time_point(1h); }

// What the next login gives and what the check saw.
struct Script {
  std::vector<FakeConnection> logins{};  // in order; none left: the login fails
  std::vector<int> measured{};           // the numbers of the connections measured
};

CheckResult check(const CheckContext& context, const config::ServiceConfig& service, Script& script) {
  return onConnection<FakeConnection>(
      context, service,
      [&]() -> platform::Result<FakeConnection> {
        if (script.logins.empty()) return platform::fail("login refused");
        // Copied before the erase, which would shift the next login into the place a reference
        // points to.
        FakeConnection next = script.logins.front();
        script.logins.erase(script.logins.begin());
        return next;
      },
      [&](FakeConnection& connection) {
        // Recorded before the answer is looked at, so a connection that fails its ping is listed
        // too.
        script.measured.push_back(connection.number);
        return connection.answers ? CheckResult{std::string(kStatusUp), {}} : down("gone away");
      });
}

TEST(KeptConnections, TakenBackUntilOlderThanTheAge) {
  KeptConnections kept(60s);
  const auto service = entry("a");
  kept.put(service, KeptConnection<FakeConnection>{{.number = 1}, start()});
  EXPECT_FALSE(kept.take<FakeConnection>(entry("b"), start())) << "other settings";
  // An age of exactly 60 s still counts as fit; the 61 s further down does not.
  auto taken = kept.take<FakeConnection>(service, start() + 60s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->connection.number, 1);
  EXPECT_FALSE(kept.take<FakeConnection>(service, start())) << "taken out, not copied";
  // Goes back with the start() it came with, so its age still runs from the first put and not from
  // this one.
  kept.put(service, std::move(*taken));
  EXPECT_FALSE(kept.take<FakeConnection>(service, start() + 61s)) << "older than the age";
  EXPECT_EQ(kept.size(), 0u) << "the old one is closed";
}

TEST(KeptConnections, AListReadAnewClosesOnlyWhatChangedOrWentAway) {
  KeptConnections kept(60s);
  for (const char* dsn : {"same", "same", "changed", "gone"}) {
    kept.put(entry(dsn), KeptConnection<FakeConnection>{{}, start()});
  }
  // "changed!" differs from the "changed" that was put, so that connection has no entry left, and
  // "new" has none to keep. Of the two under "same" only one may stay.
  const std::vector<Service> list = bindServices({entry("same"), entry("changed!"), entry("new")});
  kept.keepOnlyFor(list);
  EXPECT_EQ(kept.size(), 1u) << "one entry of those settings left: one connection";
  EXPECT_TRUE(kept.take<FakeConnection>(entry("same"), start()));
}

// --- a check on kept connections ----------------------------------------------

class OnConnection : public ::testing::Test {
 protected:
  OnConnection() { checks.context.clock.steady = now; }
  static std::chrono::steady_clock::time_point now() { return start() + elapsed; }

  // Static because now() is, so the value outlives a test: those that use the store set it back to
  // 0s first.
  static inline std::chrono::seconds elapsed{0};
  testsupport::TestChecks checks;
  KeptConnections kept{60s};
  const config::ServiceConfig service = entry("a");
};

TEST_F(OnConnection, OffLogsInEveryCheckAndKeepsNothing) {
  Script script{.logins = {{.number = 1}, {.number = 2}}};
  EXPECT_EQ(check(checks.context, service, script).status, kStatusUp);
  EXPECT_EQ(check(checks.context, service, script).status, kStatusUp);
  EXPECT_EQ(script.measured, (std::vector{1, 2}));
}

TEST_F(OnConnection, OnKeepsOneConnectionUntilTheAgeAndLogsInAnewAfterAFailure) {
  checks.context.keptConnections = &kept;
  elapsed = 0s;
  // The first login serves three passes at age 0; at 61 s it is too old and the second takes over.
  // The third is left for the step where the second stops answering.
  Script script{.logins = {{.number = 1}, {.number = 2}, {.number = 3}}};
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(check(checks.context, service, script).status, kStatusUp);
  elapsed = 61s;
  EXPECT_EQ(check(checks.context, service, script).status, kStatusUp);
  EXPECT_EQ(script.measured, (std::vector{1, 1, 1, 2})) << "a new one after the age";

  // The kept one stops answering: closed, and one fresh login in the same check.
  auto stale = kept.take<FakeConnection>(service, now());
  ASSERT_TRUE(stale);
  // Only the answer changes: connection 2 goes back with its own time, so it is still young enough
  // to be tried. Its failed ping adds the second 2 to the record, the fresh login the 3.
  stale->connection.answers = false;
  kept.put(service, std::move(*stale));
  EXPECT_EQ(check(checks.context, service, script).status, kStatusUp);
  EXPECT_EQ(script.measured, (std::vector{1, 1, 1, 2, 2, 3}));
  EXPECT_EQ(kept.size(), 1u);

  // Only a fresh login that fails makes the entry down; nothing is kept then.
  EXPECT_TRUE(kept.take<FakeConnection>(service, now()));
  // The store was just emptied and all three logins are used up, so the login itself fails.
  EXPECT_EQ(check(checks.context, service, script).status, kStatusDown);
  EXPECT_EQ(kept.size(), 0u);
}

TEST_F(OnConnection, AConnectionLeftUnfitIsNotKept) {
  checks.context.keptConnections = &kept;
  elapsed = 0s;
  Script script{.logins = {{.number = 1, .fit = false}, {.number = 2, .answers = false}, {.number = 3}}};
  EXPECT_EQ(check(checks.context, service, script).status, kStatusUp);
  EXPECT_EQ(kept.size(), 0u) << "unfit";
  // Connection 2 is a fresh login, so its failure is final for this check. A second login would
  // have reached connection 3 and given up instead of down.
  EXPECT_EQ(check(checks.context, service, script).status, kStatusDown);
  EXPECT_EQ(kept.size(), 0u) << "its ping failed";
  EXPECT_EQ(check(checks.context, service, script).status, kStatusUp);
  EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace verdanth::collector
