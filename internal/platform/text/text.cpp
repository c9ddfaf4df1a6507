/*
 * Compares, trims, parses and splits text without using the locale. The integer parsers share
 * wholeNumber, which accepts a text only if the conversion consumes all of it; the signed ones
 * first pass through signedDecimal for a leading '+'. Trimming and Lines return views into the
 * caller's text, which must outlive them.
 */
#include "internal/platform/text/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace verdanth::platform {
namespace {

template <typename T>
std::optional<T> wholeNumber(std::string_view s, int base) {
  T v{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The ptr test refuses trailing text: "12x" converts to 12 but stops at the 'x'. Overflow
  // arrives as an error in ec.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// from_chars takes "-" but not "+"; "+-1" must not slip through.
template <typename T>
std::optional<T> signedDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  return wholeNumber<T>(s, 10);
}

}  // namespace

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLower(c);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The size test must come first, since std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return toLower(x) == toLower(y); });
}

bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parseU64(std::string_view s) { return wholeNumber<std::uint64_t>(s, 10); }

std::optional<std::uint64_t> parseHex64(std::string_view s) { return wholeNumber<std::uint64_t>(s, 16); }

std::optional<std::int32_t> parseI32(std::string_view s) { return signedDecimal<std::int32_t>(s); }

std::optional<std::int64_t> parseI64(std::string_view s) { return signedDecimal<std::int64_t>(s); }

std::optional<double> parseFiniteDouble(std::string_view s) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan" without an error, hence the isfinite test. A leading '+'
  // is refused.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Empty lines in the middle count: "a\n\nb\n" gives "a", "" and "b", then false. On false, line is
// left untouched.
bool Lines::next(std::string_view& line) {
  if (rest_.empty()) return false;
  auto nl = rest_.find('\n');
  if (nl == std::string_view::npos) {
    line = rest_;
    rest_ = {};
  } else {
    line = rest_.substr(0, nl);
    rest_.remove_prefix(nl + 1);
  }
  return true;
}

}  // namespace verdanth::platform
