#pragma once

#include <cstddef>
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

// What stands where a secret was.
inline constexpr std::string_view kSecretMask = "***";

// What of a URL or an address is secret. A text whose authority (after
// "scheme://", after a leading "//", else from the start, as in
// "user:pw@host:6379"; up to the first "/?#") reads to libcurl as user
// information, a host and an optional port (digits after a ":") has its user
// information there and nowhere else: an "@" in its path or query is no
// secret. Any other
// text may hold a password with any of "/?#@" unencoded, so everything up
// to its last "@" may be user information.
struct UrlUserInfo {
  // The password (after the first ":" of the user information), else a user
  // name standing alone, which is often a token; empty when nothing is
  // hidden.
  std::string_view hidden;
  std::size_t at = 0;   // offset of the "@" that ends the user information
  bool parses = false;  // the authority reads as host and port
};
UrlUserInfo userInfoOf(std::string_view text);

// Returns text with its hidden user information (userInfoOf) written "***":
// "user:***@host", or "***@host" for a user name alone or one that holds an
// "@" in a text that does not parse. Everything else stays as written.
std::string redactUrl(std::string_view text);

// Appends text to out with every byte that `kept` refuses written as "%XX"
// (upper-case hexadecimal).
void appendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(char));

// Text with every "%XX" (hexadecimal of either case) turned into its byte;
// no value when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace verdanth::platform
