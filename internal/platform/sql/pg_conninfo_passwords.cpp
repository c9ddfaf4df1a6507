/*
 * Collects the passwords of a connection string with two hand-written scanners, chosen by how the
 * string begins: a URL prefix leads to uriPasswords, anything else to keywordPasswords. Both
 * consume string views from the front and copy what they find into the returned vector, so the
 * result does not depend on the input staying alive. Empty passwords are left out.
 */
#include "internal/platform/sql/pg_conninfo_passwords.h"

#include <utility>

#include "internal/platform/net/url.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

constexpr std::string_view kUriDesignators[] = {"postgresql://", "postgres://"};

void skipSpace(std::string_view& text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
}

// A value in single quotes, else up to white space; a backslash keeps the
// character after it.
std::string readValue(std::string_view& text) {
  const bool quoted = text.starts_with('\'');
  if (quoted) text.remove_prefix(1);
  std::string value;
  while (!text.empty()) {
    char c = text.front();
    text.remove_prefix(1);
    // Tested before the backslash, so an escaped quote or space never ends the value: 'it\'s'
    // yields it's. Input that ends without a closing quote yields what was read so far.
    if (quoted ? c == '\'' : isSpace(c)) break;
    // A lone backslash at the very end has nothing to escape and is kept as itself.
    if (c == '\\' && !text.empty()) {
      c = text.front();
      text.remove_prefix(1);
    }
    value.push_back(c);
  }
  return value;
}

// "keyword = value" settings up to the first that is not one, where libpq
// gives up on the whole string.
std::vector<std::string> keywordPasswords(std::string_view text) {
  std::vector<std::string> passwords;
  for (skipSpace(text); !text.empty(); skipSpace(text)) {
    std::size_t end = 0;
    while (end < text.size() && text[end] != '=' && !isSpace(text[end])) ++end;
    const std::string_view keyword = text.substr(0, end);
    text.remove_prefix(end);
    skipSpace(text);
    if (!text.starts_with('=')) break;
    text.remove_prefix(1);
    skipSpace(text);
    std::string value = readValue(text);
    if (keyword == "password" && !value.empty()) passwords.push_back(std::move(value));
  }
  return passwords;
}

void addUserInfoPassword(std::string_view userInfo, std::vector<std::string>& passwords) {
  std::size_t colon = userInfo.find(':');
  if (colon == std::string_view::npos) return;
  std::string password(userInfo.substr(colon + 1));
  // With a single "@" both readings are equal, and comparing with the last entry drops the second.
  if (!password.empty() && (passwords.empty() || passwords.back() != password)) passwords.push_back(password);
}

// After the designator: user information up to an "@" before the first
// "/", then "?name=value&..." parameters.
std::vector<std::string> uriPasswords(std::string_view rest) {
  std::vector<std::string> passwords;
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (std::size_t first = authority.find('@'); first != std::string_view::npos) {
    addUserInfoPassword(authority.substr(0, first), passwords);
    // For u:p@ss@host the first "@" gives p and the last gives p@ss.
    addUserInfoPassword(authority.substr(0, authority.rfind('@')), passwords);
  }
  std::size_t query = rest.find('?');
  if (query == std::string_view::npos) return passwords;
  for (std::string_view params = rest.substr(query + 1); !params.empty();) {
    std::size_t amp = params.find('&');
    std::string_view param = params.substr(0, amp);
    std::size_t equals = param.find('=');
    std::string_view name = param.substr(0, equals);
    // The name is decoded before comparing, so pass%77ord matches too, while the value stays
    // encoded.
    if (equals != std::string_view::npos && equals + 1 < param.size() && percentDecode(name) == "password") {
      passwords.emplace_back(param.substr(equals + 1));
    }
    // Without a further "&", amp + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    params.remove_prefix(amp == std::string_view::npos ? params.size() : amp + 1);
  }
  return passwords;
}

}  // namespace

std::vector<std::string> connInfoPasswords(std::string_view conninfo) {
  for (std::string_view designator : kUriDesignators) {
    if (conninfo.starts_with(designator)) return uriPasswords(conninfo.substr(designator.size()));
  }
  return keywordPasswords(conninfo);
}

}  // namespace verdanth::platform
