#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verdanth::platform {

// Every password a PostgreSQL connection string may give, read without
// libpq so that error texts lose them whether or not libpq can be loaded:
// of the key=value form each "password" value with its quotes and escapes
// undone; of the postgres:// and postgresql:// form the user information's
// password and each "password" parameter as written (percent-encoded).
// Where an unencoded "@" leaves it open which one ends the user
// information, both readings. It reads what it can and never fails.
std::vector<std::string> connInfoPasswords(std::string_view conninfo);

}  // namespace verdanth::platform
