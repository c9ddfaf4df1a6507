#pragma once

#include <string>
#include <string_view>

namespace verdanth::config {

// Returns `value` ready to stand after "=" in a PostgreSQL key=value
// connection string: bare when non-empty and free of space, single quote
// and backslash, otherwise single-quoted with \ and ' escaped.
std::string pqValue(std::string_view value);

}  // namespace verdanth::config
