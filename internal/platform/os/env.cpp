/*
 * Reads the process environment and copies each value into a string of its own, so a result
 * doesn't depend on later changes to the environment. The text and number readers with a fallback
 * share one lookup, which is where an empty value becomes an unset one.
 */
#include "internal/platform/os/env.h"

#include <charconv>
#include <cstdlib>

namespace verdanth::platform {

std::optional<std::string> definedEnv(const char* key) {
  const char* value = std::getenv(key);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> lookupEnv(const char* key) {
  const char* value = std::getenv(key);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string getEnv(const char* key, std::string_view fallback) {
  return lookupEnv(key).value_or(std::string(fallback));
}

std::optional<std::int64_t> parsePositiveInt(std::string_view text) {
  // from_chars takes a leading "-" but not "+", and never spaces.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == ' ') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each test stops a different input: ec an overflow such as 9223372036854775808, end trailing
  // text ("12s" parses as 12 but stops at the s), and the last one 0 and "-5".
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::int64_t atoiDefault(const char* key, std::int64_t fallback) {
  auto text = lookupEnv(key);
  if (!text) return fallback;
  return parsePositiveInt(*text).value_or(fallback);
}

}  // namespace verdanth::platform
