#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verdanth::platform {

// The variable's value when it is set and non-empty: an empty value counts
// as unset everywhere in the agent's settings.
std::optional<std::string> lookupEnv(const char* key);

// The variable's value when it is set, even to the empty string.
std::optional<std::string> definedEnv(const char* key);

// The variable's value when set and non-empty, else fallback.
std::string getEnv(const char* key, std::string_view fallback);

// A strictly positive whole number: an optional sign and decimal digits only,
// within the signed 64-bit range. Anything else (unset, empty, malformed,
// out of range, zero, negative) gives fallback, silently.
std::int64_t atoiDefault(const char* key, std::int64_t fallback);

// The integer rule of atoiDefault applied to a text.
std::optional<std::int64_t> parsePositiveInt(std::string_view text);

}  // namespace verdanth::platform
