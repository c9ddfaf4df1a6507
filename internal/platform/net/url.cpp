#include "internal/platform/net/url.h"

#include <curl/curl.h>

#include <algorithm>

#include "internal/platform/os/handle.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// libcurl refuses control characters but would stop reading at a NUL.
bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool isSchemeChar(char c, bool first) {
  if (isLetter(c)) return true;
  if (first) return false;
  return isDigit(c) || c == '+' || c == '-' || c == '.';
}

// Splits "scheme:rest"; a text whose first ":" is not preceded by a valid
// scheme is a relative reference and keeps its whole text as rest.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      return std::pair{toLower(text.substr(0, i)), text.substr(i + 1)};
    }
    if (!isSchemeChar(c, i == 0)) break;
  }
  return std::pair{std::string(), text};
}

// A port may be empty ("host:"), as it may be left out.
bool isPort(std::string_view text) { return text.empty() || allDigits(text); }

Result<void> parseHost(std::string_view host, Url& url) {
  url.host = host;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !isPort(after.substr(1)))) {
      return fail("invalid port \"" + std::string(after) + "\" after host");
    }
    url.hostname = host.substr(1, close - 1);
    if (!after.empty()) url.port = after.substr(1);
    return {};
  }
  std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) {
    url.hostname = host;
    return {};
  }
  std::string_view port = host.substr(colon + 1);
  if (!isPort(port)) return fail("invalid port \"" + std::string(host.substr(colon)) + "\" after host");
  url.hostname = host.substr(0, colon);
  url.port = port;
  return {};
}

using CurlUrl = Handle<CURLU, curl_url_cleanup>;

// After "scheme://", after a leading "//", else at the start of the text.
std::size_t authorityStart(std::string_view text) {
  if (text.starts_with("//")) return 2;
  std::size_t i = 0;
  while (i < text.size() && isSchemeChar(text[i], i == 0)) ++i;
  if (i > 0 && text.substr(i).starts_with("://")) return i + 3;
  return 0;
}

// Whether libcurl reads the authority as optional user information, a host
// and an optional port. A ":" must be followed by the port's digits (libcurl
// takes "host:" for no port): "1http://u:pw@h" has no scheme, and its
// "1http:" must not pass for a host. The scheme is always "http", so that
// the answer depends on the authority alone.
bool readsAsHostAndPort(std::string_view authority) {
  std::size_t at = authority.find('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (hostPort.empty() || hostPort.back() == ':' || hasControl(authority)) return false;
  CurlUrl url(curl_url());
  if (!url) return false;
  std::string candidate = "http://";
  candidate.append(authority).push_back('/');
  return curl_url_set(url.get(), CURLUPART_URL, candidate.c_str(), 0) == CURLUE_OK;
}

// libcurl ends user information at the authority's first "@" and the user
// name at its first ":".
UrlUserInfo readUserInfo(std::string_view authority, std::size_t start) {
  std::size_t at = authority.find('@');
  if (at == std::string_view::npos) return {.hidden = {}, .at = 0, .parses = true};
  std::string_view info = authority.substr(0, at);
  std::size_t colon = info.find(':');
  return {colon == std::string_view::npos ? info : info.substr(colon + 1), start + at, true};
}

// A text that does not read as a URL may hold a password with any of
// "/?#@" in it, so no earlier "@" than the last can be trusted to end it.
UrlUserInfo guessUserInfo(std::string_view text, std::size_t start) {
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at <= start) return {};
  std::string_view info = text.substr(start, at - start);
  // A user name with an "@" in it may be user information ending there
  // followed by a host and more: nothing of it can be shown.
  std::size_t colon = info.find(':');
  if (colon != std::string_view::npos && info.substr(0, colon).find('@') == std::string_view::npos) {
    info.remove_prefix(colon + 1);
  }
  return {info, at, false};
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  if (hasControl(text)) return fail("invalid control character in URL");
  auto split = splitScheme(text);
  if (!split) return std::unexpected(split.error());
  Url url;
  url.scheme = std::move(split->first);
  std::string_view rest = split->second;
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  if (!rest.starts_with("//")) return url;  // no authority: a path or an opaque text
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (auto host = parseHost(authority, url); !host) return std::unexpected(host.error());
  return url;
}

UrlUserInfo userInfoOf(std::string_view text) {
  std::size_t start = authorityStart(text);
  std::string_view authority = text.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (readsAsHostAndPort(authority)) return readUserInfo(authority, start);
  return guessUserInfo(text, start);
}

std::string redactUrl(std::string_view text) {
  UrlUserInfo info = userInfoOf(text);
  if (info.hidden.empty()) return std::string(text);
  std::string out(text.substr(0, static_cast<std::size_t>(info.hidden.data() - text.data())));
  out += kSecretMask;
  out += text.substr(info.at);
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

void appendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (kept(c)) {
      out.push_back(c);
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
}

}  // namespace verdanth::platform
