#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "internal/config/config.h"

namespace verdanth::config {

// Where a decoded value goes: a text, an integer, or the nested "db" object.
using FieldTarget = std::variant<std::string*, std::int64_t*, std::optional<DBConn>*>;

// A key of the service list bound to the member it fills in one object.
struct BoundField {
  std::string_view prefix;  // "db." inside the "db" object: errors name the field with it
  std::string_view key;     // as the list documents it, lower case
  FieldTarget target;
};

// The member of `entry` (or of `db`) that `key` names: an exact match first,
// else one under Unicode simple case folding; nullopt for a key the list
// does not know.
std::optional<BoundField> findField(std::string_view key, ServiceConfig& entry);
std::optional<BoundField> findField(std::string_view key, DBConn& db);

}  // namespace verdanth::config
