/*
 * Keeps a service's metrics in a sorted vector, so both lookup and insertion find their place by
 * binary search.
 */
#include "internal/payload/payload.h"

#include <algorithm>

namespace verdanth::payload {

void MetricsMap::set(std::string key, MetricValue value) {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& entry, const std::string& k) { return entry.first < k; });
  if (at != entries_.end() && at->first == key) {
    at->second = std::move(value);
    return;
  }
  // Inserting at the lower bound keeps the order; it may move entries, so pointers from an earlier
  // find go stale.
  entries_.emplace(at, std::move(key), std::move(value));
}

const MetricValue* MetricsMap::find(std::string_view key) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& entry, std::string_view k) { return entry.first < k; });
  return at != entries_.end() && at->first == key ? &at->second : nullptr;
}

}  // namespace verdanth::payload
