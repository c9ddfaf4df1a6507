#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace verdanth::config {

// The value of one variable when it is defined, even as empty, else
// nothing. The settings hand in the process environment's; config itself
// reads no environment.
using VariableLookup = std::function<std::optional<std::string>(const char* name)>;

// Appends `text` to `out` with each ${NAME} (NAME = [A-Za-z_][A-Za-z0-9_]*)
// replaced by the variable's value when `lookup` knows it, even as empty.
// Unknown references stay as written; substituted values are not scanned
// again. False once `out` would exceed `limit` bytes.
bool expandInto(std::string_view text, std::string& out, std::size_t limit, const VariableLookup& lookup);

// The same without a limit.
std::string expandEnvVars(std::string_view text, const VariableLookup& lookup);

}  // namespace verdanth::config
