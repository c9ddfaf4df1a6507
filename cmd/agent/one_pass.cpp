/*
 * Produces a single report on a stream, through the same Collection and collectReport as the
 * daemon but with no delivery, reload or manager link.
 */
#include "cmd/agent/one_pass.h"

#include <string>
#include <thread>

#include "cmd/agent/collection.h"
#include "cmd/agent/cycle.h"
#include "cmd/agent/settings.h"
#include "cmd/agent/startup_log.h"
#include "internal/payload/report_json.h"
#include "internal/platform/os/dotenv.h"
#include "internal/platform/os/journal.h"
#include "internal/platform/os/log.h"

namespace verdanth::agent {

int runOnce(std::FILE* out, std::FILE* err) {
  (void)platform::applyDotenv(".env");
  const Settings settings = loadSettings(err);
  const platform::Secrets secrets = agentSecrets(settings);
  platform::ProcessLog log(err, platform::isJournalStream(err, settings.journalStream));
  logSettingsWarnings(settings, log);
  const collector::NativePortLookup portLookup = usablePortLookup(settings, log);
  if (settings.silent) log.discard();

  Collection collection(settings, secrets, portLookup);
  // The first readings are taken in Collection's constructor, so the wait must stand between it
  // and collectReport; placed earlier, it would not widen the span the rates are measured over.
  std::this_thread::sleep_for(kSamplingWindow);
  const payload::HostPayload report = collectReport(settings, collection.system(), collection.checks());

  std::string body;
  if (auto encoded = payload::writeReport(report, body); !encoded) {
    log.printf(platform::Priority::kError, "보고 인코딩 실패: %s", encoded.error().message.c_str());
    return 1;
  }
  std::fwrite(body.data(), 1, body.size(), out);
  // A short fwrite sets the stream's error flag, which ferror reports; fflush brings out failures
  // of bytes still buffered.
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
}

}  // namespace verdanth::agent
