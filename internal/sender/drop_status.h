#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace verdanth::sender {

// SEND_DROP_STATUS read: the HTTP statuses whose reports leave the backlog
// unsent (the server will never take them), and one start-up warning for
// each entry left out. 401, 403, 408, 429 and every 5xx are left out: a
// refused key or a busy server is passing and fleet-wide, and must not cost
// reports. So are entries that name no failure status.
struct DropStatuses {
  std::set<long> statuses;
  std::vector<std::string> warnings;
};

// A comma-separated list; blanks around an entry and empty entries are
// ignored. An empty text drops nothing.
DropStatuses parseDropStatus(std::string_view text);

// The warning line for a report taken out of the backlog because the server
// answered it with `status`.
std::string droppedLine(long status, std::string_view collectedAt);

}  // namespace verdanth::sender
