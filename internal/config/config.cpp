#include "internal/config/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "internal/config/dsn.h"
#include "internal/config/fields.h"
#include "internal/platform/os/file.h"

namespace verdanth::config {

namespace {

// A service list is a few kilobytes; these bounds only keep a wrong path
// (a device, a huge file, a runaway substitution) from eating the host.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxExpandedBytes = std::size_t{64} << 20;
// An entry costs some 500 bytes, a JSON null 5; ten thousand services are
// already far more than one cycle can check.
constexpr std::size_t kMaxEntries = 10000;

// ---------------------------------------------------------------------------
// Reading the file

// The file's bytes, or nullopt when nothing exists at the path.
platform::Result<std::optional<std::string>> readServiceFile(const std::string& path) {
  std::string data;
  auto text = platform::readSmallFile(path, data, kMaxFileBytes, platform::FileKind::RegularOnly);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<std::string>();
    return std::unexpected(std::move(text.error()));
  }
  data.resize(text->size());
  return std::optional<std::string>(std::move(data));
}

// ---------------------------------------------------------------------------
// Decoding

// The kind of a JSON value as far as decoding cares.
enum class Kind { Null, Boolean, Integer, BigInteger, Real, String, Object, Array };

bool isContainer(Kind kind) { return kind == Kind::Object || kind == Kind::Array; }

const char* kindWord(Kind kind, bool intoInteger) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Integer: return "number";
    case Kind::BigInteger: return intoInteger ? "number out of the 64-bit range" : "number";
    case Kind::Real: return intoInteger ? "number with a fraction or exponent" : "number";
    case Kind::String: return "string";
    case Kind::Object: return "object";
    case Kind::Array: return "array";
  }
  return "value";
}

// Turns nlohmann's exception text into ours: without the "[json.exception...]"
// prefix and without the "last read" excerpt, which may quote a substituted
// password.
std::string syntaxMessage(const nlohmann::json::exception& ex, const std::string& lastToken, std::size_t position) {
  if (ex.id >= 400 && ex.id < 500) {  // out_of_range: a number too large for a double
    // Point at the start of the number (1-based), not behind it.
    std::size_t start = position >= lastToken.size() ? position - lastToken.size() + 1 : 1;
    return "invalid JSON: number out of range at byte " + std::to_string(start);
  }
  std::string text = ex.what();
  if (auto close = text.find("] "); text.starts_with("[json.exception.") && close != std::string::npos) {
    text.erase(0, close + 2);
  }
  std::string excerpt = "; last read: '" + lastToken + "'";
  if (auto at = text.find(excerpt); at != std::string::npos) text.erase(at, excerpt.size());
  return "invalid JSON: " + text;
}

// Builds the entries while nlohmann validates the whole document. A type
// mismatch is remembered (the first one only) and decoding goes on, so that
// a later syntax error still wins.
class ServicesSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  bool null() override { return value(Kind::Null); }
  bool boolean(bool) override { return value(Kind::Boolean); }
  bool number_integer(json::number_integer_t v) override { return value(Kind::Integer, v); }
  bool number_unsigned(json::number_unsigned_t v) override {
    if (v > static_cast<json::number_unsigned_t>(INT64_MAX)) return value(Kind::BigInteger);
    return value(Kind::Integer, static_cast<std::int64_t>(v));
  }
  bool number_float(json::number_float_t, const json::string_t& text) override {
    // Integers beyond the unsigned range arrive here too, written without
    // fraction or exponent.
    bool real = text.find_first_of(".eE") != json::string_t::npos;
    return value(real ? Kind::Real : Kind::BigInteger);
  }
  bool string(json::string_t& v) override { return value(Kind::String, 0, &v); }
  bool binary(json::binary_t&) override { return value(Kind::String); }  // JSON text has none

  bool start_object(std::size_t) override { return value(Kind::Object); }
  bool start_array(std::size_t) override { return value(Kind::Array); }
  bool end_object() override { return endContainer(); }
  bool end_array() override { return endContainer(); }

  // The key is bound to its member at once: its value is the next event, and
  // nothing in between adds an entry or replaces the "db" object.
  bool key(json::string_t& k) override {
    if (skipDepth_ > 0 || frames_.empty()) return true;
    ServiceConfig& entry = entries_.back();
    pending_ = frames_.back() == Frame::Db ? findField(k, *entry.DB) : findField(k, entry);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& ex) override {
    syntaxError_ = syntaxMessage(ex, lastToken, position);
    return false;
  }

  std::vector<ServiceConfig>& entries() { return entries_; }
  const std::optional<std::string>& mismatch() const { return mismatch_; }
  const std::optional<std::string>& syntaxError() const { return syntaxError_; }

 private:
  enum class Frame { List, Entry, Db };

  bool value(Kind kind, std::int64_t integer = 0, json::string_t* text = nullptr) {
    if (skipDepth_ > 0) {
      if (isContainer(kind)) ++skipDepth_;
      return true;
    }
    if (frames_.empty()) {
      rootValue(kind);
    } else if (frames_.back() == Frame::List) {
      elementValue(kind);
    } else {
      std::optional<BoundField> field = std::exchange(pending_, std::nullopt);
      fieldValue(field, kind, integer, text);
    }
    return true;
  }

  bool endContainer() {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else if (!frames_.empty()) {
      frames_.pop_back();
    }
    return true;
  }

  // A value we do not take: remember the first mismatch, step over containers.
  void reject(Kind kind, std::string message) {
    if (!mismatch_) mismatch_ = std::move(message);
    if (isContainer(kind)) skipDepth_ = 1;
  }

  void rootValue(Kind kind) {
    if (kind == Kind::Null) return;  // no services
    if (kind == Kind::Array) {
      frames_.push_back(Frame::List);
      return;
    }
    reject(kind, std::string("cannot decode ") + kindWord(kind, false) + " into the service list: array expected");
  }

  void elementValue(Kind kind) {
    if (entries_.size() == kMaxEntries) {
      reject(kind, "the service list holds more than " + std::to_string(kMaxEntries) + " entries");
      return;
    }
    entries_.emplace_back();
    if (kind == Kind::Null) return;  // an entry with every field empty
    if (kind == Kind::Object) {
      frames_.push_back(Frame::Entry);
      return;
    }
    reject(kind, std::string("cannot decode ") + kindWord(kind, false) + " into entry " +
                     std::to_string(entries_.size()) + ": object expected");
  }

  void fieldValue(const std::optional<BoundField>& field, Kind kind, std::int64_t integer, json::string_t* text) {
    if (!field) {  // a key of the operator's own: ignored whatever it holds
      if (isContainer(kind)) skipDepth_ = 1;
      return;
    }
    if (auto* db = std::get_if<std::optional<DBConn>*>(&field->target)) {
      dbValue(**db, *field, kind);
      return;
    }
    if (kind == Kind::Null) return;  // leaves the field as it was
    if (auto* slot = std::get_if<std::int64_t*>(&field->target)) {
      if (kind == Kind::Integer) {
        **slot = integer;
      } else {
        mismatchIn(*field, kind, "integer");
      }
      return;
    }
    if (kind == Kind::String) {
      *std::get<std::string*>(field->target) = std::move(*text);
    } else {
      mismatchIn(*field, kind, "string");
    }
  }

  void dbValue(std::optional<DBConn>& db, const BoundField& field, Kind kind) {
    if (kind == Kind::Null) {
      db.reset();
    } else if (kind == Kind::Object) {
      if (!db) db.emplace();  // a repeated "db" merges onto the earlier one
      frames_.push_back(Frame::Db);
    } else {
      mismatchIn(field, kind, "object");
    }
  }

  void mismatchIn(const BoundField& field, Kind kind, const char* expected) {
    bool intoInteger = std::string_view(expected) == "integer";
    std::string message = std::string("cannot decode ") + kindWord(kind, intoInteger) + " into field \"" +
                          std::string(field.prefix) + std::string(field.key) + "\" of entry " +
                          std::to_string(entries_.size()) + ": " + expected + " expected";
    reject(kind, std::move(message));
  }

  std::vector<ServiceConfig> entries_;
  std::vector<Frame> frames_;          // at most List, Entry, Db
  std::size_t skipDepth_ = 0;          // nesting inside a value being stepped over
  std::optional<BoundField> pending_;  // field named by the last key, if known
  std::optional<std::string> mismatch_;
  std::optional<std::string> syntaxError_;
};

}  // namespace

platform::Result<std::vector<ServiceConfig>> decodeServices(std::string_view text) {
  // nlohmann skips a leading byte-order mark; the file must be plain JSON.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return platform::fail("invalid JSON: parse error at line 1, column 1: byte-order mark is not allowed");
  }
  try {
    ServicesSax sax;
    bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &sax);
    if (!ok || sax.syntaxError()) {
      return platform::fail(sax.syntaxError().value_or("invalid JSON"));
    }
    if (sax.mismatch()) return platform::fail(*sax.mismatch());
    return std::move(sax.entries());
  } catch (const nlohmann::json::exception& e) {
    return platform::fail(std::string("invalid JSON: ") + e.what());
  } catch (const std::bad_alloc&) {
    return platform::fail("service list too large to decode");
  } catch (const std::exception& e) {
    return platform::fail(std::string("invalid JSON: ") + e.what());
  }
}

platform::Result<std::vector<ServiceConfig>> Load(const std::string& path, const VariableLookup& lookup) {
  auto data = readServiceFile(path);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return std::vector<ServiceConfig>();  // nothing there: host metrics only

  std::string expanded;
  expanded.reserve((*data)->size());
  if (!expandInto(**data, expanded, kMaxExpandedBytes, lookup)) {
    return platform::fail("read " + path + ": text larger than 64 MiB after substitution");
  }
  auto services = decodeServices(expanded);
  if (!services) return services;
  for (ServiceConfig& service : *services) {
    if (service.Runtime.empty()) service.Runtime = kNativeRuntime;
  }
  return services;
}

std::string databaseTarget(const ServiceConfig& service, std::int64_t defaultPort, std::string_view defaultDBName) {
  if (!service.DB) return service.DSN.empty() ? std::string() : std::string("dsn 설정됨");
  const DBConn& db = *service.DB;
  std::string out(dbHostOr(db.Host));
  out.push_back(':');
  out += std::to_string(dbPortOr(db.Port, defaultPort));
  out.push_back('/');
  out += db.DBName.empty() ? defaultDBName : std::string_view(db.DBName);
  return out;
}

}  // namespace verdanth::config
