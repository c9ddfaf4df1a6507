#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

struct DotenvEntry {
  std::string name;
  std::string value;

  bool operator==(const DotenvEntry&) const = default;
};

// Parses the whole text of a .env file. All or nothing: a fault anywhere
// gives an error naming the line, and no entries. Each name appears once,
// with the last value assigned to it, in the order of its first assignment.
// References ($NAME, ${NAME}) expand only from earlier values of the same
// text, never from the process environment.
Result<std::vector<DotenvEntry>> parseDotenv(std::string_view text);

// Reads and parses the file at path and sets every entry that the process
// environment does not already hold (an empty value counts as held). A
// missing, unreadable, oversized or malformed file sets nothing. Nothing is
// printed; the error (of a file that is there but cannot be used) is for the
// set-up check, since start-up goes on either way.
Result<void> applyDotenv(const std::string& path);

}  // namespace verdanth::platform
