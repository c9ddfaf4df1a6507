#include "internal/collector/numparse.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

#include "internal/platform/text/text.h"

namespace verdanth::collector {
namespace {

using platform::equalsIgnoreCase;
using platform::isDigit;
using platform::isHexDigit;
using platform::toLower;

// Reads a run of digits in which single underscores may stand between two
// digits. `afterDigit` says whether the run continues a digit (a base prefix
// counts as one). Returns false on a misplaced underscore; `sawDigit` tells
// whether the run held any digit.
bool digitRun(std::string_view s, std::size_t& i, bool hex, bool afterDigit, bool& sawDigit) {
  bool prevDigit = afterDigit;
  bool prevUnderscore = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (hex ? isHexDigit(c) : isDigit(c)) {
      sawDigit = true;
      prevDigit = true;
      prevUnderscore = false;
    } else if (c == '_') {
      if (!prevDigit) return false;
      prevDigit = false;
      prevUnderscore = true;
    } else {
      break;
    }
  }
  return !prevUnderscore;
}

bool isFloatSyntax(std::string_view s) {
  std::size_t i = 0;
  bool signed_ = !s.empty() && (s[0] == '+' || s[0] == '-');
  if (signed_) i = 1;
  std::string_view rest = s.substr(i);
  if (equalsIgnoreCase(rest, "inf") || equalsIgnoreCase(rest, "infinity")) return true;
  if (!signed_ && equalsIgnoreCase(rest, "nan")) return true;

  bool hex = rest.size() >= 2 && rest[0] == '0' && toLower(rest[1]) == 'x';
  if (hex) i += 2;

  bool sawDigit = false;
  if (!digitRun(s, i, hex, hex, sawDigit)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    // No underscore right after the point: it separates nothing.
    if (!digitRun(s, i, hex, false, sawDigit)) return false;
  }
  if (!sawDigit) return false;

  if (i < s.size() && toLower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    bool expDigit = false;
    if (!digitRun(s, i, false, false, expDigit)) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its binary exponent
  }
  return i == s.size();
}

// strtod in the C locale whatever the process locale, so "." is always the
// decimal point. glibc rounds correctly and gives +-HUGE_VAL (infinity) past
// the double range.
double strtodC(const std::string& text) {
  static locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  if (cLocale == locale_t{}) return std::strtod(text.c_str(), nullptr);
  return ::strtod_l(text.c_str(), nullptr, cLocale);
}

// Ten to a power by multiplication: exact up to 10^22, and it keeps libm's
// pow, whose tables cost the process 0.2 MiB of resident memory, unused.
double powerOfTen(long exponent) {
  double power = 1;
  for (long i = 0; i < exponent && std::isfinite(power); ++i) power *= 10;
  return power;
}

}  // namespace

double roundF(double value, int places) {
  double scale = powerOfTen(places < 0 ? -static_cast<long>(places) : places);
  double scaled = places < 0 ? value / scale : value * scale;
  // Past 2^53 a double has no fractional digits left to round; scaling such
  // a value would only overflow to infinity.
  if (!std::isfinite(scaled) && std::isfinite(value)) return value;
  double rounded = std::round(scaled);
  return places < 0 ? rounded * scale : rounded / scale;
}

std::int64_t atoiSafe(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Accumulate toward the bound of the sign so that the minimum, whose
  // magnitude has no positive counterpart, is reached exactly.
  std::int64_t value = 0;
  bool saturated = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (!isDigit(c)) return 0;
    if (saturated) continue;
    int digit = c - '0';
    if (negative) {
      if (value < (kMin + digit) / 10) {
        saturated = true;
        value = kMin;
        continue;
      }
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) {
        saturated = true;
        value = kMax;
        continue;
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

double atofSafe(std::string_view text) {
  if (!isFloatSyntax(text)) return 0;
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '_') clean.push_back(c);
  }
  return strtodC(clean);
}

}  // namespace verdanth::collector
