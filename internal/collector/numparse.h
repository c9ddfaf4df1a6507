#pragma once

#include <cstdint>
#include <string_view>

namespace verdanth::collector {

// Rounds to the given number of decimal places, halves away from zero.
double roundF(double value, int places);

// Optional sign and decimal digits, nothing else; other text gives 0, values
// beyond the 64-bit range give the nearest bound.
std::int64_t atoiSafe(std::string_view text);

// A decimal or hexadecimal floating-point number (digits may be separated by
// single underscores), or inf, infinity, nan in any case; other text gives 0.
// Values beyond the double range give an infinity of the same sign.
double atofSafe(std::string_view text);

}  // namespace verdanth::collector
