#pragma once

namespace verdanth::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as
// daemons do. Started with `2>&-`, the process would otherwise hand its
// first socket descriptor 2, and every line meant for standard error would
// be written into that socket. Call it first, before anything opens a
// descriptor. Where /dev/null cannot be opened the descriptor stays closed.
void ensureStandardDescriptors();

}  // namespace verdanth::platform
