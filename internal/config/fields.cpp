#include "internal/config/fields.h"

#include <cstddef>

namespace verdanth::config {
namespace {

constexpr FieldInfo kEntryFields[] = {
    {"type", "type", Field::Type},
    {"name", "name", Field::Name},
    {"runtime", "runtime", Field::Runtime},
    {"container", "container", Field::Container},
    {"db", "db", Field::Db},
    {"dsn", "dsn", Field::Dsn},
    {"addr", "addr", Field::Addr},
    {"password", "password", Field::Password},
    {"url", "url", Field::Url},
    {"status_url", "status_url", Field::StatusUrl},
    {"port", "port", Field::Port},
    {"process", "process", Field::Process},
};

constexpr FieldInfo kDbFields[] = {
    {"host", "db.host", Field::DbHost},     {"port", "db.port", Field::DbPort},
    {"user", "db.user", Field::DbUser},     {"password", "db.password", Field::DbPassword},
    {"dbname", "db.dbname", Field::DbName}, {"sslmode", "db.sslmode", Field::DbSslMode},
};

// Compares a key with one of our lower-case ASCII field names under Unicode
// simple case folding. Besides ASCII case, only two characters fold onto
// ASCII letters: U+017F (long s) onto s and U+212A (Kelvin sign) onto k.
bool keyMatches(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (char want : name) {
    if (i >= key.size()) return false;
    auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (c != static_cast<unsigned char>(want)) return false;
      ++i;
    } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}

}  // namespace

const FieldInfo* findField(std::string_view key, bool inDb) {
  auto search = [&](const auto& table) -> const FieldInfo* {
    for (const FieldInfo& field : table) {
      if (field.key == key) return &field;
    }
    for (const FieldInfo& field : table) {
      if (keyMatches(key, field.key)) return &field;
    }
    return nullptr;
  };
  return inDb ? search(kDbFields) : search(kEntryFields);
}

}  // namespace verdanth::config
