#pragma once

// A container engine that answers from a script, on a unix socket in a temp
// dir of its own: for what the real engine does not do on cue (a previous
// CPU sample, per-CPU lists only, wrong types, a hang).
//
//   FakeEngine engine;
//   engine.serve({.body = R"({"State":{"Status":"exited"}})"}, {});
//   checks.context.engineSocket = engine.socket();

#include <string>
#include <utility>

#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth::testsupport {

// The engine's answer to a name it does not know.
inline const std::string kNoSuchContainer =
    R"({"cause":"no such container","message":"no container with name or ID found","response":404})";

class FakeEngine {
 public:
  FakeEngine() = default;
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  [[nodiscard]] std::string socket() const { return dir_.path() + "/engine.sock"; }
  [[nodiscard]] HttpTestServer& server() { return server_; }

  // Answers a container's inspect request with `inspect`, its stats request
  // with `stats`, and anything else with 404 and the unknown-name document.
  void serve(ScriptedResponse inspect, ScriptedResponse stats) {
    server_.handle([inspect = std::move(inspect), stats = std::move(stats)](const RecordedRequest& request) {
      if (request.target.ends_with("/json")) return inspect;
      if (request.target.ends_with("/stats?stream=false")) return stats;
      return ScriptedResponse{.status = 404, .body = kNoSuchContainer};
    });
  }

 private:
  TempDir dir_;
  HttpTestServer server_{HttpTestServer::UnixSocket{socket()}};
};

}  // namespace verdanth::testsupport
