#pragma once

// The small text helpers every parser shares. All of them work on ASCII
// bytes and ignore the process locale, so that kernel files, headers and
// configuration read the same on every host; bytes above 0x7F are never
// letters, digits or space.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verdanth::platform {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool isLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }
// Space and tab.
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
// The six white-space characters of the C locale.
inline bool isSpace(char c) { return isBlank(c) || (c >= '\n' && c <= '\r'); }
// A variable's name as the shell and ${NAME} references write it:
// [A-Za-z_][A-Za-z0-9_]*.
inline bool isNameStart(char c) { return isLetter(c) || c == '_'; }
inline bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

inline char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
std::string toLower(std::string_view s);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// One or more digits make up all of s.
bool allDigits(std::string_view s);

// Without leading and trailing white space (isSpace), or blanks (isBlank).
std::string_view trim(std::string_view s);
std::string_view trimBlanks(std::string_view s);

// Whole-text numbers: the text holds the number and nothing else (no
// surrounding space), else no value.
// Decimal digits only, within 64 bits.
std::optional<std::uint64_t> parseU64(std::string_view s);
// Hexadecimal digits of either case, no "0x", within 64 bits.
std::optional<std::uint64_t> parseHex64(std::string_view s);
// Decimal with an optional sign, within 32 bits.
std::optional<std::int32_t> parseI32(std::string_view s);
// Decimal with an optional sign, within 64 bits.
std::optional<std::int64_t> parseI64(std::string_view s);
// A finite decimal float (no NaN or infinity, which a report could not carry).
std::optional<double> parseFiniteDouble(std::string_view s);

// Walks a text line by line; a final line without a newline still counts, an
// empty tail after the last newline does not.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line);

 private:
  std::string_view rest_;
};

// Walks the fields of a text, separated by runs of white space, one at a
// time: splitFields for a caller that stops before the end of a long line,
// or that converts numbers while walking them.
class Fields {
 public:
  explicit Fields(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // False when no field is left.
  bool next(std::string_view& field) {
    if (!skipSpace()) return false;
    const char* start = p_;
    while (p_ != end_ && !isSpace(*p_)) ++p_;
    field = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // The next field, and its value as parseU64 gives it (none when it is not
  // decimal digits within 64 bits), converted in the same pass over it.
  // False when no field is left.
  bool nextU64(std::string_view& field, std::optional<std::uint64_t>& value) {
    if (!skipSpace()) return false;
    const char* start = p_;
    std::uint64_t v = 0;
    bool digits = true;
    for (; p_ != end_ && !isSpace(*p_); ++p_) {
      const auto digit = static_cast<unsigned>(*p_ - '0');
      digits = digits && digit <= 9 && !__builtin_mul_overflow(v, 10u, &v) && !__builtin_add_overflow(v, digit, &v);
    }
    field = std::string_view(start, static_cast<std::size_t>(p_ - start));
    value = digits ? std::optional(v) : std::nullopt;
    return true;
  }

 private:
  bool skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
    return p_ != end_;
  }

  const char* p_;
  const char* end_;
};

// Splits at runs of white space into at most N fields; returns how many
// fields the text holds in all (which may exceed N).
template <std::size_t N>
std::size_t splitFields(std::string_view s, std::string_view (&out)[N]) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i == s.size()) break;
    std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (count < N) out[count] = s.substr(start, i - start);
    ++count;
  }
  return count;
}

}  // namespace verdanth::platform
