#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace verdanth::platform {

// The secrets the agent holds for one purpose (a service's passwords, the
// API key, the proxies' passwords), and the one way a text that leaves the
// agent, an error in a report or a log line, loses them. Servers and client
// libraries repeat what they were given ("password authentication failed:
// you sent '...'"), so whatever they say passes through scrub.
//
// Threads: a plain value. Once filled it is only read, and any number of
// threads may scrub with it at once.
class Secrets {
 public:
  // A password, key or token, hidden as written and percent-decoded. An
  // empty text hides nothing.
  void add(std::string_view secret);
  // What redactUrl hides of a URL or an address. Of one that does not parse
  // (userInfoOf), the URL quoted whole is shown redacted, and every piece of
  // its hidden text between "/?#@:[]", where a parser may have cut it, is a
  // secret too.
  void addUrl(std::string_view url);
  void add(const Secrets& other);

  // text with every occurrence of a secret replaced by "***"; occurrences
  // that overlap or touch become one "***". An occurrence that is part of a
  // longer word (letters and digits on both sides of its edge) stays: a
  // password "p" is no reason to break "lookup", and servers quote what
  // they repeat. Everything else stays.
  [[nodiscard]] std::string scrub(std::string_view text) const;

 private:
  std::vector<std::string> texts_;
  std::vector<std::string> pieces_;
  std::vector<std::string> unparsedUrls_;
};

// message with nothing left of what redactUrl hides in any of urls: for
// error texts of libraries and parsers that quote the URL, address or proxy
// they were given.
std::string redactUrlsIn(std::string_view message, std::initializer_list<std::string_view> urls);

}  // namespace verdanth::platform
