#include "internal/config/fields.h"

#include <cstddef>

namespace verdanth::config {
namespace {

// A key and the member it fills. A new key is its member in config.h and
// one row here.
template <typename Owner, typename... Members>
struct KeyRow {
  std::string_view key;
  std::variant<Members Owner::*...> member;
};

using EntryKey = KeyRow<ServiceConfig, std::string, std::int64_t, std::optional<DBConn>>;
using DbKey = KeyRow<DBConn, std::string, std::int64_t>;

constexpr EntryKey kEntryKeys[] = {
    {"type", &ServiceConfig::Type},       {"name", &ServiceConfig::Name},
    {"runtime", &ServiceConfig::Runtime}, {"container", &ServiceConfig::Container},
    {"db", &ServiceConfig::DB},           {"dsn", &ServiceConfig::DSN},
    {"addr", &ServiceConfig::Addr},       {"password", &ServiceConfig::Password},
    {"url", &ServiceConfig::URL},         {"status_url", &ServiceConfig::StatusURL},
    {"port", &ServiceConfig::Port},       {"process", &ServiceConfig::Process},
};

constexpr DbKey kDbKeys[] = {
    {"host", &DBConn::Host},         {"port", &DBConn::Port},     {"user", &DBConn::User},
    {"password", &DBConn::Password}, {"dbname", &DBConn::DBName}, {"sslmode", &DBConn::SSLMode},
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

template <typename Row, std::size_t N>
const Row* findRow(const Row (&table)[N], std::string_view key) {
  for (const Row& row : table) {
    if (row.key == key) return &row;
  }
  for (const Row& row : table) {
    if (keyMatches(key, row.key)) return &row;
  }
  return nullptr;
}

template <typename Row, std::size_t N, typename Owner>
std::optional<BoundField> bindKey(const Row (&table)[N], std::string_view key, Owner& owner, std::string_view prefix) {
  const Row* row = findRow(table, key);
  if (row == nullptr) return std::nullopt;
  FieldTarget target = std::visit([&](auto member) -> FieldTarget { return &(owner.*member); }, row->member);
  return BoundField{prefix, row->key, target};
}

}  // namespace

std::optional<BoundField> findField(std::string_view key, ServiceConfig& entry) {
  return bindKey(kEntryKeys, key, entry, "");
}

std::optional<BoundField> findField(std::string_view key, DBConn& db) { return bindKey(kDbKeys, key, db, "db."); }

}  // namespace verdanth::config
