#include "internal/platform/net/url.h"

#include <algorithm>

#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return fail("invalid control character in URL");
  }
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

std::string redactUrl(std::string_view text) {
  std::size_t start = text.find("://");
  if (start == std::string_view::npos) return std::string(text);
  start += 3;
  std::size_t end = text.find_first_of("/?#", start);
  std::string_view authority = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::string(text);
  // A user name alone is often a token, so it is hidden whole; before a
  // password only the password is.
  std::size_t colon = authority.substr(0, at).find(':');
  std::string out(text.substr(0, colon == std::string_view::npos ? start : start + colon + 1));
  out += "***";
  out += text.substr(start + at);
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
