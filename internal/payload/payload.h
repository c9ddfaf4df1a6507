#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace verdanth::payload {

class MetricValue;

// The metrics of one service. Entries stay sorted by key bytes, the order in
// which they go on the wire; setting a key again replaces its value.
class MetricsMap {
 public:
  using Entry = std::pair<std::string, MetricValue>;
  using const_iterator = std::vector<Entry>::const_iterator;

  void set(std::string key, MetricValue value);
  [[nodiscard]] const MetricValue* find(std::string_view key) const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] const_iterator begin() const;
  [[nodiscard]] const_iterator end() const;
  bool operator==(const MetricsMap& other) const;

 private:
  std::vector<Entry> entries_;
};

// One metrics value. The closed set of kinds the report can carry; a nested
// map appears only under "container" and "process". Integer constructors take
// exact 64-bit types so that a count never turns into a float by accident.
class MetricValue {
 public:
  using Variant = std::variant<std::int64_t, std::uint64_t, double, bool, std::string, MetricsMap>;

  MetricValue(std::int64_t v) : value_(v) {}
  MetricValue(std::uint64_t v) : value_(v) {}
  MetricValue(double v) : value_(v) {}
  MetricValue(bool v) : value_(v) {}
  MetricValue(std::string v) : value_(std::move(v)) {}
  MetricValue(const char* v) : value_(std::string(v)) {}
  MetricValue(MetricsMap v) : value_(std::move(v)) {}

  [[nodiscard]] const Variant& get() const { return value_; }
  bool operator==(const MetricValue& other) const = default;

 private:
  Variant value_;
};

// Defined here, where MetricValue is complete; clang instantiates the entry
// type on any use of the vector inside the class body.
inline bool MetricsMap::empty() const { return entries_.empty(); }
inline std::size_t MetricsMap::size() const { return entries_.size(); }
inline MetricsMap::const_iterator MetricsMap::begin() const { return entries_.begin(); }
inline MetricsMap::const_iterator MetricsMap::end() const { return entries_.end(); }
inline bool MetricsMap::operator==(const MetricsMap& other) const { return entries_ == other.entries_; }

// The host block of a report; field order is the wire order.
struct SystemMetrics {
  double CpuUsage = 0;
  double MemoryUsage = 0;
  double DiskUsage = 0;
  std::optional<double> Load1m;
  std::optional<double> Load5m;
  std::optional<double> Load15m;
  std::int64_t BytesSent = 0;
  std::int64_t BytesRecv = 0;
  std::int64_t DiskReadBps = 0;
  std::int64_t DiskWriteBps = 0;
  std::int64_t UptimeSec = 0;
  std::int64_t ProcsTotal = 0;
  std::int64_t ProcsRunning = 0;
  std::int64_t MemTotal = 0;
  std::int64_t MemUsed = 0;
  std::int64_t DiskTotal = 0;
  std::int64_t DiskUsed = 0;

  bool operator==(const SystemMetrics&) const = default;
};

// One service entry of a report.
struct ServicePayload {
  std::string Type;
  std::string Name;
  std::string Runtime;
  std::string Container;
  std::string Image;
  std::string Status;
  MetricsMap Metrics;

  bool operator==(const ServicePayload&) const = default;
};

// One report: everything one collection pass learned.
struct HostPayload {
  std::string Hostname;
  std::string IpAddress;
  std::string OsInfo;
  std::string CollectedAt;
  SystemMetrics System;
  std::vector<ServicePayload> Services;

  bool operator==(const HostPayload&) const = default;
};

}  // namespace verdanth::payload
