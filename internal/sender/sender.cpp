#include "internal/sender/sender.h"

namespace verdanth::sender {
namespace {

constexpr std::size_t kDrainedReplyBytes = 16 * 1024;

platform::Error statusError(long status) { return {.message = "HTTP " + std::to_string(status), .httpStatus = status}; }

}  // namespace

bool refusesKey(const platform::Error& error) { return error.httpStatus == 401 || error.httpStatus == 403; }

Sender::Sender(std::string url, std::string apiKey, platform::HttpClientOptions client)
    : url_(std::move(url)), apiKey_(std::move(apiKey)), client_(std::move(client)) {
  headers_.emplace_back("Content-Type: application/json");
  // Without a key the report goes out without the header at all.
  if (!apiKey_.empty()) headers_.push_back("X-Api-Key: " + apiKey_);
}

Sender New(std::string url, std::string apiKey, platform::HttpEnvironment environment) {
  return Sender(std::move(url), std::move(apiKey), {.environment = std::move(environment)});
}

platform::Result<void> Sender::Send(std::string_view body) {
  // The answer's body means nothing to us. A short one is read and dropped so
  // that the connection stays open for the next report; a long one ends the
  // transfer at the cap.
  auto response = client_.perform(
      {.method = "POST", .url = url_, .headers = headers_, .body = body, .maxBody = kDrainedReplyBytes});
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    platform::Error error = statusError(response->status);
    error.retryAfter = std::move(response->retryAfter);
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace verdanth::sender
