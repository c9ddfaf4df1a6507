#pragma once

// Every real peer at once, for the tests that compare whole reports made
// against all of them, and the blanking that makes two such reports
// comparable.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/engine_peer.h"
#include "tests/support/mysql_peer.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/redis_peer.h"

namespace verdanth::testsupport {

struct EveryPeer {
  NginxPeer nginx;
  PostgresPeer postgres;
  MySQLPeer mysql;
  EnginePeer engine;
  RedisPeer redis;

  static std::expected<EveryPeer, std::string> load() {
    auto nginx = NginxPeer::load();
    if (!nginx) return std::unexpected(nginx.error());
    auto postgres = PostgresPeer::load();
    if (!postgres) return std::unexpected(postgres.error());
    auto mysql = MySQLPeer::load();
    if (!mysql) return std::unexpected(mysql.error());
    auto engine = EnginePeer::load();
    if (!engine) return std::unexpected(engine.error());
    auto redis = RedisPeer::load();
    if (!redis) return std::unexpected(redis.error());
    return EveryPeer{std::move(*nginx), std::move(*postgres), std::move(*mysql), std::move(*engine), std::move(*redis)};
  }
};

// Every number in `value` set to 0: what differs from one pass to the next
// (latencies, counters, memory) and never from the way it was checked.
inline void blankNumbers(nlohmann::json& value) {
  if (value.is_number()) value = 0;
  if (!value.is_structured()) return;
  for (auto& item : value) blankNumbers(item);
}

}  // namespace verdanth::testsupport
