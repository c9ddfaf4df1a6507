#pragma once

// Reading a check's metrics in tests: a missing key or a value of another
// type is a test failure, with the key named.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "internal/collector/check.h"
#include "internal/payload/payload.h"
#include "tests/support/error_printer.h"

namespace verdanth::testsupport {

template <typename T>
T metricAs(const payload::MetricsMap& metrics, const char* key, T missing) {
  const payload::MetricValue* value = metrics.find(key);
  if (value == nullptr || !std::holds_alternative<T>(value->get())) {
    ADD_FAILURE() << "no metric " << key << " of the expected type";
    return missing;
  }
  return std::get<T>(value->get());
}

inline std::int64_t intMetric(const payload::MetricsMap& metrics, const char* key) {
  return metricAs<std::int64_t>(metrics, key, -1);
}
inline double doubleMetric(const payload::MetricsMap& metrics, const char* key) {
  return metricAs<double>(metrics, key, -1);
}
inline std::string textMetric(const payload::MetricsMap& metrics, const char* key) {
  return metricAs<std::string>(metrics, key, "");
}

// The error text of a check, "(no error)" when it has none.
inline std::string errorOf(const collector::CheckResult& result) {
  const payload::MetricValue* error = result.metrics.find("error");
  if (error == nullptr || !std::holds_alternative<std::string>(error->get())) return "(no error)";
  return std::get<std::string>(error->get());
}

// A check that went down with exactly this error and nothing else.
inline void expectDown(const collector::CheckResult& result, const std::string& error) {
  EXPECT_EQ(result.status, "down");
  EXPECT_EQ(result.metrics.size(), 1u);
  EXPECT_EQ(errorOf(result), error);
}

// The keys in the order the report writes them.
inline std::vector<std::string> metricKeys(const payload::MetricsMap& metrics) {
  std::vector<std::string> out;
  for (const auto& entry : metrics) out.push_back(entry.first);
  return out;
}

}  // namespace verdanth::testsupport
