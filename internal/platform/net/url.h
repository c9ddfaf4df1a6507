#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// The parts of an absolute or relative URL that the agent acts on. Texts are
// kept as written (no percent-decoding): they are only compared, dialled or
// shown.
struct Url {
  std::string scheme;    // lower-cased; empty for a relative reference
  std::string host;      // host and port as written, e.g. "[::1]:8009"
  std::string hostname;  // host without port and without IPv6 brackets
  std::string port;      // empty when the URL names none
};

// Parses a URL the way HTTP clients read one: "scheme:" then, for "//",
// an authority of optional userinfo, a host and an optional numeric port.
// Control characters, an empty scheme before ":", a port with non-digits
// and an unclosed IPv6 bracket are errors.
Result<Url> parseUrl(std::string_view text);

// Returns text with the password of a "scheme://user:password@host" URL
// replaced by "***", and the whole user information of "scheme://user@host"
// (a user name alone is often a token); everything else stays as written.
// Text without user information comes back unchanged.
std::string redactUrl(std::string_view text);

// Appends text to out with every byte that `kept` refuses written as "%XX"
// (upper-case hexadecimal).
void appendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(char));

// Text with every "%XX" (hexadecimal of either case) turned into its byte;
// no value when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace verdanth::platform
