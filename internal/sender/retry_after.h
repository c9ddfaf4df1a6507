#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace verdanth::sender {

// How long a server asked to be left alone, read from the value of its
// Retry-After header and counted from `now`: delta-seconds ("120") or an
// HTTP-date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"). A date
// already past gives zero; a number too long for 64 bits gives the longest
// wait there is. Anything else cannot be read and gives no value.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace verdanth::sender
