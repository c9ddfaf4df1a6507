#include "internal/platform/os/dotenv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include "internal/platform/os/file.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

// A .env file is a handful of lines; anything this large is not one, and the
// cap keeps a stray link to a huge file from eating memory at start-up.
constexpr std::size_t kMaxDotenvBytes = 1 << 20;

// Bytes that references may copy in, over the whole file. Lines such as
// A=$A$A double a value each time; without a limit a tiny file could ask for
// more memory than any host has.
constexpr std::size_t kMaxExpandedBytes = 16 << 20;

// Characters of a variable's name on the left of "=": dots too.
bool isKeyChar(char c) { return isNameChar(c) || c == '.'; }

std::string describeChar(char c) {
  char buf[32];
  auto u = static_cast<unsigned char>(c);
  if (c == '\n') return "end of line";
  if (u >= 0x21 && u < 0x7f) {
    std::snprintf(buf, sizeof buf, "character '%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
  }
  return buf;
}

std::string normaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Backslash escapes of a double-quoted value. "\$" stays as it is so that the
// expansion after this step still sees the escaped reference.
std::string unescapeDoubleQuoted(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char next = s[++i];
    switch (next) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case '$': out.append("\\$"); break;
      default: out.push_back(next); break;
    }
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(normaliseLineEnds(text)) {}

  Result<std::vector<DotenvEntry>> run() {
    while (skipToStatement()) {
      auto more = statement();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    return std::move(entries_);
  }

 private:
  // A value, or nullopt when expansion ran out of budget.
  using Value = std::optional<std::string>;

  bool atEnd() const { return pos_ >= text_.size(); }

  std::size_t lineOf(std::size_t pos) const {
    auto end = text_.begin() + static_cast<std::ptrdiff_t>(pos);
    return 1 + static_cast<std::size_t>(std::count(text_.begin(), end, '\n'));
  }

  std::unexpected<Error> failAt(std::size_t pos, const std::string& what) const {
    return fail("line " + std::to_string(lineOf(pos)) + ": " + what);
  }

  // Skips white space and comment lines; false when the text is used up.
  bool skipToStatement() {
    for (;;) {
      while (!atEnd() && isSpace(text_[pos_])) ++pos_;
      if (atEnd()) return false;
      if (text_[pos_] != '#') return true;
      std::size_t eol = text_.find('\n', pos_);
      if (eol == std::string::npos) {
        pos_ = text_.size();
        return false;
      }
      pos_ = eol;
    }
  }

  // One assignment. Yields false when the text ends inside the name: a last
  // line holding a bare name is dropped, not an error.
  Result<bool> statement() {
    constexpr std::string_view kExport = "export";
    if (std::string_view(text_).substr(pos_).starts_with(kExport) && pos_ + kExport.size() < text_.size() &&
        isBlank(text_[pos_ + kExport.size()])) {
      pos_ += kExport.size();
      while (!atEnd() && isBlank(text_[pos_])) ++pos_;
    }

    std::size_t nameStart = pos_;
    for (;; ++pos_) {
      if (atEnd()) return false;
      char c = text_[pos_];
      if (c == '=' || c == ':') break;
      if (isKeyChar(c) || isBlank(c)) continue;
      return failAt(pos_, "unexpected " + describeChar(c) + " in variable name");
    }
    std::string name(trimBlanks(std::string_view(text_).substr(nameStart, pos_ - nameStart)));
    ++pos_;
    while (!atEnd() && isBlank(text_[pos_])) ++pos_;

    std::size_t valueStart = pos_;
    bool quoted = !atEnd() && (text_[pos_] == '"' || text_[pos_] == '\'');
    auto value = quoted ? quotedValue() : unquotedValue();
    if (!value) return std::unexpected(value.error());
    if (!value->has_value()) {
      return failAt(valueStart,
                    "value grows beyond " + std::to_string(kMaxExpandedBytes >> 20) + " MiB through references");
    }
    store(std::move(name), std::move(**value));
    return true;
  }

  Result<Value> unquotedValue() {
    std::size_t eol = text_.find_first_of("\n\r", pos_);
    if (eol == std::string::npos) eol = text_.size();
    std::string_view line = std::string_view(text_).substr(pos_, eol - pos_);
    pos_ = eol;
    // The last "#" that follows white space starts a comment; any other "#"
    // is part of the value.
    for (std::size_t i = line.size(); i-- > 1;) {
      if (line[i] == '#' && isBlank(line[i - 1])) {
        line = line.substr(0, i);
        break;
      }
    }
    return expand(trimBlanks(line));
  }

  Result<Value> quotedValue() {
    char quote = text_[pos_];
    std::size_t open = pos_;
    std::size_t close = open + 1;
    for (;; ++close) {
      if (close >= text_.size()) {
        return failAt(open, quote == '"' ? "unterminated double-quoted value" : "unterminated single-quoted value");
      }
      if (text_[close] == quote && text_[close - 1] != '\\') break;
    }
    std::string_view inner = std::string_view(text_).substr(open + 1, close - open - 1);
    pos_ = close + 1;
    if (quote == '\'') return Value(std::string(inner));
    return expand(unescapeDoubleQuoted(inner));
  }

  // Replaces $NAME and ${NAME} (upper case, digits, "_") by the value an
  // earlier line gave NAME, or by nothing. "\$" keeps the "$" literally.
  Value expand(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\' && i + 1 < s.size() && s[i + 1] == '$') {
        out.push_back('$');
        i += 2;
        continue;
      }
      if (c != '$') {
        out.push_back(c);
        ++i;
        continue;
      }
      bool braced = i + 1 < s.size() && s[i + 1] == '{';
      std::size_t nameStart = i + (braced ? 2 : 1);
      std::size_t nameEnd = nameStart;
      // Lower-case letters are taken too, so that a mixed-case word is
      // recognised as a whole and left alone.
      while (nameEnd < s.size() && isNameChar(s[nameEnd])) ++nameEnd;
      std::string_view ref = s.substr(nameStart, nameEnd - nameStart);
      bool valid = !ref.empty() && std::none_of(ref.begin(), ref.end(), isLower);
      if (braced) valid = valid && nameEnd < s.size() && s[nameEnd] == '}';
      if (!valid) {
        out.push_back('$');
        ++i;
        continue;
      }
      if (auto it = index_.find(std::string(ref)); it != index_.end()) {
        const std::string& referenced = entries_[it->second].value;
        if (referenced.size() > expandBudget_) return std::nullopt;
        expandBudget_ -= referenced.size();
        out += referenced;
      }
      i = braced ? nameEnd + 1 : nameEnd;
    }
    return out;
  }

  void store(std::string name, std::string value) {
    // "=x" parses, but an empty name can never become a variable.
    if (name.empty()) return;
    auto [it, inserted] = index_.try_emplace(name, entries_.size());
    if (inserted) {
      entries_.push_back(DotenvEntry{std::move(name), std::move(value)});
    } else {
      entries_[it->second].value = std::move(value);
    }
  }

  std::string text_;
  std::size_t pos_ = 0;
  std::size_t expandBudget_ = kMaxExpandedBytes;
  std::vector<DotenvEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

Result<std::vector<DotenvEntry>> parseDotenv(std::string_view text) { return Parser(text).run(); }

Result<void> applyDotenv(const std::string& path) {
  std::string buf;
  auto text = readSmallFile(path, buf, kMaxDotenvBytes, FileKind::RegularOnly);
  // Most hosts have no .env at all: that is no fault.
  if (!text && text.error().code == ENOENT) return {};
  if (!text) return std::unexpected(text.error());
  auto entries = parseDotenv(*text);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    // overwrite=0: a variable already in the environment, even empty, wins.
    (void)::setenv(entry.name.c_str(), entry.value.c_str(), 0);
  }
  return {};
}

}  // namespace verdanth::platform
