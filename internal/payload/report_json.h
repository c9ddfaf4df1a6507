#pragma once

#include <string>

#include "internal/payload/payload.h"
#include "internal/platform/os/error.h"

namespace verdanth::payload {

// Encodes `report` as the JSON document the collection server reads. `out`
// is cleared first (its capacity is kept, so a buffer reused across reports
// stops allocating once it has grown). A NaN or infinite float anywhere
// makes the whole report unencodable: the error names the member, and `out`
// is left empty so that no partial document can be sent.
platform::Result<void> writeReport(const HostPayload& report, std::string& out);

}  // namespace verdanth::payload
