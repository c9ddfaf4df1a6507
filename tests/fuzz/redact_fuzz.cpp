// Builds URL- and address-like texts around a known password: any scheme or
// none, a user name or not, "/?#@:[]" inside and around the password, any
// host and any tail. Unless the text reads as host and port before the
// password ends (the password is then its path or query), neither the
// redacted text nor an error text made from it (the HTTP client's, whose
// cause quotes the URL whole or in the pieces a parser cuts it into) may
// still hold the password.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/platform/net/http.h"
#include "internal/platform/net/secrets.h"
#include "internal/platform/net/url.h"

namespace {

using verdanth::platform::httpErrorText;
using verdanth::platform::parseUrl;
using verdanth::platform::redactUrl;
using verdanth::platform::redactUrlsIn;
using verdanth::platform::userInfoOf;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <std::size_t N>
  std::string_view pick(const std::string_view (&choices)[N]) {
    return choices[next() % N];
  }

  // The rest of the input in an alphabet without upper-case letters, so the
  // tail never spells the password by itself.
  std::string tail() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789./?#@:[]%-_ ";
    std::string out;
    while (pos_ < size_) out += kAlphabet[next() % kAlphabet.size()];
    return out;
  }

 private:
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr std::string_view kSchemes[] = {"",   "http://",  "https://", "HTTP://", "redis://", "rediss://",
                                         "//", "x+y.z://", "redis:",   "http:/",  "://",      "1http://"};
constexpr std::string_view kUsers[] = {"", "u:", ":", "user:", "[u:", "u]:", "u@x:", "u/x:", "", ""};
constexpr std::string_view kSeparators[] = {"", "/", "?", "#", "@", ":", "[", "]", "//", "@@", "]:", "/@"};
constexpr std::string_view kHosts[] = {"127.0.0.1:1", "[::1]:6379", "host", "", "h:abc", "[::1", "h:", "[x]y"};

void mustHide(std::string_view text, const std::string& password) {
  if (text.find(password) != std::string_view::npos) std::abort();
}

// Whether a "/?#" ends the authority before the password does: the scheme
// choices whose "://" starts an authority, else the text's start.
bool passwordAfterAuthority(std::string_view scheme, std::string_view text, std::size_t passwordEnd) {
  bool validScheme =
      scheme.size() > 3 && scheme.ends_with("://") && std::isalpha(static_cast<unsigned char>(scheme[0]));
  std::size_t start = scheme == "//" || validScheme ? scheme.size() : 0;
  return text.substr(0, passwordEnd).find_first_of("/?#", start) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  std::string password = "S3cr";
  password += in.pick(kSeparators);
  password += "Et";
  password += in.pick(kSeparators);
  password += "X9";

  const std::string_view scheme = in.pick(kSchemes);
  std::string text(scheme);
  text += in.pick(kUsers);
  text += in.pick(kSeparators);  // before the password, as part of it or of the user name
  text += password;
  const std::size_t passwordEnd = text.size();
  text += '@';
  text += in.pick(kHosts);
  text += in.tail();
  if (userInfoOf(text).parses && passwordAfterAuthority(scheme, text, passwordEnd)) return 0;

  mustHide(redactUrl(text), password);

  // What a client or a parser may say about the text: all of it, or the
  // pieces it read as host and port, or its own parse error.
  std::string causes[] = {"Unsupported proxy syntax in '" + text + "'", "", ""};
  if (auto url = parseUrl(text)) {
    causes[1] = "Could not resolve host: " + url->hostname;
    causes[2] = "Failed to connect to " + url->host + " port " + url->port;
  } else {
    causes[1] = url.error().message;
  }
  for (const std::string& cause : causes) {
    mustHide(httpErrorText("GET", text, cause), password);
    mustHide(redactUrlsIn(cause, {text}), password);
  }
  return 0;
}
