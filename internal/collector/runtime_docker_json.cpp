#include "internal/collector/runtime_docker_json.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <variant>

namespace verdanth::collector {
namespace {

using Json = nlohmann::json;

// Where a decoded value goes; the pointer's type says which JSON values it
// takes.
using Slot =
    std::variant<std::string*, bool*, std::int64_t*, std::uint64_t*, std::uint32_t*, std::vector<std::uint64_t>*>;

// One field of a record: its keys from the top of the document joined by
// dots, and where its value goes. Keys are compared one by one, so a key
// that itself holds a dot matches nothing.
template <class Record>
struct RecordField {
  std::string_view path;
  Slot (*slot)(Record&);
};

using Inspect = dockerInspectJSON;
constexpr RecordField<Inspect> kInspectFields[] = {
    {"State.Status", [](Inspect& r) -> Slot { return &r.State.Status; }},
    {"State.Running", [](Inspect& r) -> Slot { return &r.State.Running; }},
    {"State.Health.Status", [](Inspect& r) -> Slot { return &r.State.Health.Status; }},
    {"Config.Image", [](Inspect& r) -> Slot { return &r.Config.Image; }},
    {"RestartCount", [](Inspect& r) -> Slot { return &r.RestartCount; }},
};

using Stats = dockerStatsJSON;
constexpr RecordField<Stats> kStatsFields[] = {
    {"cpu_stats.cpu_usage.total_usage", [](Stats& r) -> Slot { return &r.CPUStats.CPUUsage.TotalUsage; }},
    {"cpu_stats.cpu_usage.percpu_usage", [](Stats& r) -> Slot { return &r.CPUStats.CPUUsage.PercpuUsage; }},
    {"cpu_stats.system_cpu_usage", [](Stats& r) -> Slot { return &r.CPUStats.SystemUsage; }},
    {"cpu_stats.online_cpus", [](Stats& r) -> Slot { return &r.CPUStats.OnlineCPUs; }},
    {"precpu_stats.cpu_usage.total_usage", [](Stats& r) -> Slot { return &r.PreCPUStats.CPUUsage.TotalUsage; }},
    {"precpu_stats.system_cpu_usage", [](Stats& r) -> Slot { return &r.PreCPUStats.SystemUsage; }},
    {"memory_stats.usage", [](Stats& r) -> Slot { return &r.MemoryStats.Usage; }},
    {"memory_stats.limit", [](Stats& r) -> Slot { return &r.MemoryStats.Limit; }},
};

enum class Match { None, Record, Field };

// Whether the keys of the open records followed by `last` name the field at
// `path` (Field) or a record on the way to it (Record).
Match matchPath(std::string_view path, std::span<const std::string> open, std::string_view last) {
  std::size_t pos = 0;  // start of the next key of path; beyond its end once all are taken
  auto take = [&](std::string_view key) {
    if (pos > path.size()) return false;
    std::size_t end = std::min(path.find('.', pos), path.size());
    if (path.substr(pos, end - pos) != key) return false;
    pos = end + 1;
    return true;
  };
  for (const std::string& key : open) {
    if (!take(key)) return Match::None;
  }
  if (!take(last)) return Match::None;
  return pos > path.size() ? Match::Field : Match::Record;
}

// One JSON value as the decoder sees it; containers arrive as their start.
struct Value {
  enum class Kind { Null, Boolean, Negative, Unsigned, Float, String, Object, Array };
  Kind kind;
  bool flag = false;
  std::int64_t negative = 0;
  std::uint64_t number = 0;
  std::string* text = nullptr;

  [[nodiscard]] bool container() const { return kind == Kind::Object || kind == Kind::Array; }
};
using Kind = Value::Kind;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Clang 16 does not deduce an aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Fills a record from the parser's events without building the document.
// Values under keys the record does not know are stepped over whatever
// they hold; the first value of a wrong type stops the parse.
template <class Record>
class DocumentSax final : public nlohmann::json_sax<Json> {
 public:
  DocumentSax(Record& record, std::span<const RecordField<Record>> fields) : record_(record), fields_(fields) {}

  bool null() override { return value({Kind::Null}); }
  bool boolean(bool v) override { return value({Kind::Boolean, v}); }
  bool number_integer(Json::number_integer_t v) override { return value({Kind::Negative, false, v}); }
  bool number_unsigned(Json::number_unsigned_t v) override { return value({Kind::Unsigned, false, 0, v}); }
  // Integers beyond the unsigned 64-bit range arrive here too.
  bool number_float(Json::number_float_t, const Json::string_t&) override { return value({Kind::Float}); }
  bool string(Json::string_t& v) override { return value({Kind::String, false, 0, 0, &v}); }
  bool binary(Json::binary_t&) override { return false; }  // JSON text has none
  bool start_object(std::size_t) override { return value({Kind::Object}); }
  bool start_array(std::size_t) override { return value({Kind::Array}); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(Json::string_t& k) override {
    if (skip_ == 0) key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = std::string("invalid JSON: ") + ex.what();
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool value(const Value& v) {
    if (skip_ > 0) {
      if (v.container()) ++skip_;
      return true;
    }
    if (list_ != nullptr) return element(v);
    if (!started_) {
      started_ = true;
      // A null document leaves the record as it is, like a null field.
      return v.kind == Kind::Object || v.kind == Kind::Null || mismatch("the document", "an object");
    }
    return member(v);
  }

  bool member(const Value& v) {
    bool leadsToField = false;
    for (const RecordField<Record>& field : fields_) {
      Match match = matchPath(field.path, open_, key_);
      if (match == Match::Field) return assign(field.path, field.slot(record_), v);
      leadsToField = leadsToField || match == Match::Record;
    }
    if (leadsToField) {
      if (v.kind == Kind::Object) open_.push_back(key_);
      return v.kind == Kind::Object || v.kind == Kind::Null || mismatch(key_, "an object");
    }
    if (v.container()) skip_ = 1;
    return true;
  }

  bool assign(std::string_view path, Slot slot, const Value& v) {
    if (v.kind == Kind::Null) {
      // A null list is an empty one; any other field keeps its value.
      if (auto* list = std::get_if<std::vector<std::uint64_t>*>(&slot)) (*list)->clear();
      return true;
    }
    auto unsignedUpTo = [&v](std::uint64_t most) { return v.kind == Kind::Unsigned && v.number <= most; };
    return std::visit(Overloaded{
                          [&](std::string* out) {
                            if (v.kind != Kind::String) return mismatch(path, "a string");
                            *out = std::move(*v.text);
                            return true;
                          },
                          [&](bool* out) {
                            if (v.kind != Kind::Boolean) return mismatch(path, "a boolean");
                            *out = v.flag;
                            return true;
                          },
                          [&](std::int64_t* out) {
                            if (v.kind == Kind::Negative) {
                              *out = v.negative;
                            } else if (unsignedUpTo(std::numeric_limits<std::int64_t>::max())) {
                              *out = static_cast<std::int64_t>(v.number);
                            } else {
                              return mismatch(path, "an integer");
                            }
                            return true;
                          },
                          [&](std::uint64_t* out) {
                            if (v.kind != Kind::Unsigned) return mismatch(path, "an unsigned 64-bit integer");
                            *out = v.number;
                            return true;
                          },
                          [&](std::uint32_t* out) {
                            if (!unsignedUpTo(std::numeric_limits<std::uint32_t>::max())) {
                              return mismatch(path, "an unsigned 32-bit integer");
                            }
                            *out = static_cast<std::uint32_t>(v.number);
                            return true;
                          },
                          [&](std::vector<std::uint64_t>* out) {
                            if (v.kind != Kind::Array) return mismatch(path, "a list");
                            out->clear();  // a repeated key replaces the earlier list
                            list_ = out;
                            listPath_ = path;
                            return true;
                          },
                      },
                      slot);
  }

  bool element(const Value& v) {
    if (v.kind != Kind::Unsigned) return mismatch(listPath_, "a list of unsigned 64-bit integers");
    list_->push_back(v.number);
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
    } else if (list_ != nullptr) {
      list_ = nullptr;
    } else if (!open_.empty()) {
      open_.pop_back();
    }
    return true;
  }

  bool mismatch(std::string_view what, std::string_view expected) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on the
    // chain of operator+ when it inlines it.
    error_.assign(1, '"');
    error_.append(what).append("\" is not ").append(expected);
    return false;
  }

  Record& record_;
  std::span<const RecordField<Record>> fields_;
  bool started_ = false;
  std::vector<std::string> open_;               // keys of the records open below the top
  std::string key_;                             // the key of the member whose value comes next
  std::size_t skip_ = 0;                        // nesting inside a value being stepped over
  std::vector<std::uint64_t>* list_ = nullptr;  // the list being filled, if one is open
  std::string_view listPath_;
  std::string error_;
};

template <class Record>
platform::Result<void> decode(std::string_view body, Record& record, std::span<const RecordField<Record>> fields) {
  // nlohmann would step over a byte-order mark; a JSON document has none.
  if (body.starts_with("\xEF\xBB\xBF")) return platform::fail("invalid JSON: byte-order mark");
  try {
    DocumentSax<Record> sax(record, fields);
    if (Json::sax_parse(body.begin(), body.end(), &sax)) return {};
    return platform::fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  } catch (const std::exception& e) {  // nlohmann's own exceptions, or memory running out
    return platform::fail(std::string("invalid JSON: ") + e.what());
  }
}

}  // namespace

platform::Result<void> decodeDocument(std::string_view body, dockerInspectJSON& record) {
  return decode<dockerInspectJSON>(body, record, kInspectFields);
}

platform::Result<void> decodeDocument(std::string_view body, dockerStatsJSON& record) {
  return decode<dockerStatsJSON>(body, record, kStatsFields);
}

double dockerStatsJSON::cpuPercent() const {
  double cpuDelta =
      static_cast<double>(CPUStats.CPUUsage.TotalUsage) - static_cast<double>(PreCPUStats.CPUUsage.TotalUsage);
  double systemDelta = static_cast<double>(CPUStats.SystemUsage) - static_cast<double>(PreCPUStats.SystemUsage);
  double cpus = 1;
  if (CPUStats.OnlineCPUs != 0) {
    cpus = CPUStats.OnlineCPUs;
  } else if (!CPUStats.CPUUsage.PercpuUsage.empty()) {
    cpus = static_cast<double>(CPUStats.CPUUsage.PercpuUsage.size());
  }
  if (cpuDelta > 0 && systemDelta > 0) return cpuDelta / systemDelta * cpus * 100;
  return 0;
}

}  // namespace verdanth::collector
