#include "internal/platform/os/dynlib.h"

#include <dlfcn.h>

#include <string>

namespace verdanth::platform {
namespace {

Error loadError(std::string_view displayName, const char* reason) {
  return Error{std::string(displayName) + " 로드 실패: " + (reason != nullptr ? reason : "unknown error")};
}

}  // namespace

Result<void> loadLibrary(const char* soname, std::string_view displayName, std::span<const SymbolSlot> symbols) {
  // dlopen of a library already loaded only counts a reference, so asking
  // on every check costs microseconds, and a library installed while the
  // agent runs is found by the next check.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(loadError(displayName, ::dlerror()));
  for (const SymbolSlot& symbol : symbols) {
    ::dlerror();
    *symbol.slot = ::dlsym(handle, symbol.name);
    if (*symbol.slot == nullptr) return std::unexpected(loadError(displayName, ::dlerror()));
  }
  return {};
}

}  // namespace verdanth::platform
