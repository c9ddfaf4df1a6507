#include "internal/platform/os/std_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace verdanth::platform {

void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since the lower ones are open
    // by now; anything else is not ours to keep.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace verdanth::platform
