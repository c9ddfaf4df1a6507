/*
 * Collects secret texts and masks them in messages. The add functions fill three lists: whole
 * secrets, fragments of hidden URL text, and URLs that did not parse. scrub first rewrites those
 * URLs in a copy of the message, then marks the bytes of each remaining secret and writes every
 * marked run as one mask. redactUrlsIn does both steps with a temporary Secrets.
 */
#include "internal/platform/net/secrets.h"

#include <algorithm>
#include <utility>

#include "internal/platform/net/url.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

constexpr std::string_view kCutAt = "/?#@:[]";

bool isWordChar(char c) { return isLetter(c) || isDigit(c); }

// Whether text[pos, pos + length) would be cut out of a longer word: a
// password "p" is hidden in "'p'" but not in "lookup".
bool insideWord(std::string_view text, std::size_t pos, std::size_t length) {
  // An edge counts only with word characters on both sides, so "!ab" is still hidden in "x!ab".
  // The length must not be zero; add and addUrl store no empty text.
  bool before = pos > 0 && isWordChar(text[pos - 1]) && isWordChar(text[pos]);
  std::size_t end = pos + length;
  bool after = end < text.size() && isWordChar(text[end - 1]) && isWordChar(text[end]);
  return before || after;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement is never searched again.
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

// Marks every occurrence of what in text that is no part of a longer word,
// overlapping ones too: hiding one occurrence must not leave the rest of
// another behind.
void markAll(std::string_view text, std::string_view what, std::vector<bool>& hidden) {
  for (std::size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + 1)) {
    if (insideWord(text, pos, what.size())) continue;
    std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(pos), what.size(), true);
  }
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void Secrets::add(std::string_view secret) {
  if (secret.empty()) return;
  texts_.emplace_back(secret);
  // "p%40w" is also stored as "p@w"; a malformed escape leaves only the written form.
  auto decoded = percentDecode(secret);
  if (decoded && !decoded->empty() && *decoded != secret) texts_.push_back(std::move(*decoded));
}

void Secrets::addUrl(std::string_view url) {
  UrlUserInfo info = userInfoOf(url);
  std::string_view hidden = info.hidden;
  if (hidden.empty()) return;
  add(hidden);
  if (info.parses) return;
  unparsedUrls_.emplace_back(url);
  for (std::size_t begin = 0; begin <= hidden.size();) {
    std::size_t end = std::min(hidden.find_first_of(kCutAt, begin), hidden.size());
    // "p/w@x" gives "p", "w" and "x". Empty pieces are skipped, and so is an uncut text, which add
    // already stored.
    if (end > begin && end - begin < hidden.size()) pieces_.emplace_back(hidden.substr(begin, end - begin));
    begin = end + 1;
  }
}

void Secrets::add(const Secrets& other) {
  append(texts_, other.texts_);
  append(pieces_, other.pieces_);
  append(unparsedUrls_, other.unparsedUrls_);
}

std::string Secrets::scrub(std::string_view text) const {
  std::string shown(text);
  for (const std::string& url : unparsedUrls_) replaceAll(shown, url, redactUrl(url));
  // One flag per byte, sized after the URL replacement because that changes the length. Marking
  // leaves the text intact, so one secret cannot break up another before it is found.
  std::vector<bool> hidden(shown.size(), false);
  for (const auto* list : {&texts_, &pieces_}) {
    for (const std::string& secret : *list) markAll(shown, secret, hidden);
  }

  std::string out;
  out.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!hidden[i]) {
      out.push_back(shown[i]);
      continue;
    }
    out += kSecretMask;
    while (i + 1 < shown.size() && hidden[i + 1]) ++i;
  }
  return out;
}

std::string redactUrlsIn(std::string_view message, std::initializer_list<std::string_view> urls) {
  Secrets secrets;
  for (std::string_view url : urls) secrets.addUrl(url);
  return secrets.scrub(message);
}

}  // namespace verdanth::platform
