#pragma once

#include <initializer_list>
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

// Returns text with whatever may be user information hidden, whether or not
// the text parses: everything from the start of the authority (after
// "scheme://", after a leading "//", else the start of the text, as in
// "user:pw@host:6379") to the last "@" of the text. A password may hold any
// of "/?#@", so no earlier "@" can be trusted to end it. Before a ":" the
// user name stays ("user:***@host") unless it holds an "@"; a user name
// alone is often a token and is hidden whole ("***@host"). What follows the "@", the host among it,
// stays as written; text without "@" comes back unchanged.
std::string redactUrl(std::string_view text);

// Returns message with nothing left of what redactUrl hides in any of urls:
// each URL quoted whole is replaced by its redacted form, then the hidden
// text and every piece of it between "/?#@:[]" (the places where a parser
// cuts a URL it quotes in part) by "***". Pieces are hidden as whole words,
// the longest first, so that no shorter piece is hidden inside a longer one
// and leaves the rest of it behind. For error texts of libraries and
// parsers that quote the URL, address or proxy they were given.
std::string redactUrlsIn(std::string_view message, std::initializer_list<std::string_view> urls);

// Appends text to out with every byte that `kept` refuses written as "%XX"
// (upper-case hexadecimal).
void appendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(char));

// Text with every "%XX" (hexadecimal of either case) turned into its byte;
// no value when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace verdanth::platform
