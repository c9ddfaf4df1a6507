#pragma once

#include <string_view>

namespace verdanth::config {

// The keys a service list entry and its "db" object know.
enum class Field {
  None,
  Type,
  Name,
  Runtime,
  Container,
  Db,
  Dsn,
  Addr,
  Password,
  Url,
  StatusUrl,
  Port,
  Process,
  DbHost,
  DbPort,
  DbUser,
  DbPassword,
  DbName,
  DbSslMode,
};

struct FieldInfo {
  std::string_view key;
  std::string_view label;  // how an error names the field
  Field id;
};

// The field `key` names, in an entry or (inDb) in its "db" object: an exact
// match first, else one under Unicode simple case folding; nullptr for a
// key the list does not know.
const FieldInfo* findField(std::string_view key, bool inDb);

}  // namespace verdanth::config
