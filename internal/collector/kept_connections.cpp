#include "internal/collector/kept_connections.h"

#include <algorithm>

namespace verdanth::collector {

std::optional<KeptConnections::Slot> KeptConnections::takeSlot(const config::ServiceConfig& entry) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find_if(slots_, [&](const Slot& slot) { return slot.entry == entry; });
  if (found == slots_.end()) return std::nullopt;
  Slot slot = std::move(*found);
  slots_.erase(found);
  return slot;
}

void KeptConnections::putSlot(Slot slot) {
  std::lock_guard lock(mutex_);
  slots_.push_back(std::move(slot));
}

void KeptConnections::keepOnlyFor(std::span<const Service> services) {
  std::vector<Slot> closing;
  {
    std::lock_guard lock(mutex_);
    // Each entry of the list keeps at most one connection of its settings.
    std::vector<bool> claimed(services.size(), false);
    auto claim = [&](const Slot& slot) {
      for (std::size_t i = 0; i < services.size(); ++i) {
        if (claimed[i] || static_cast<const config::ServiceConfig&>(services[i]) != slot.entry) continue;
        claimed[i] = true;
        return true;
      }
      return false;
    };
    auto gone = std::ranges::stable_partition(slots_, claim);
    std::ranges::move(gone, std::back_inserter(closing));
    slots_.erase(gone.begin(), gone.end());
  }
  // `closing` goes here, outside the lock: closing a connection may wait on
  // its socket.
}

std::size_t KeptConnections::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace verdanth::collector
