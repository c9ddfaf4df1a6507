#pragma once

#include <span>
#include <string_view>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// One function of a library loaded on demand: its name and where its address
// goes.
struct SymbolSlot {
  const char* name;
  void** slot;
};

// The function table of a loaded library, each function named once:
//
//   #define LIBFOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct Foo { LIBFOO_FUNCTIONS(VERDANTH_LOADED_MEMBER) };
//   Foo api;
//   const SymbolSlot slots[] = {LIBFOO_FUNCTIONS(VERDANTH_LOADED_SLOT)};
//
// VERDANTH_LOADED_SLOT fills the members of a table named `api`.
#define VERDANTH_LOADED_MEMBER(name) decltype(&::name) name = nullptr;
#define VERDANTH_LOADED_SLOT(name) ::verdanth::platform::SymbolSlot{#name, reinterpret_cast<void**>(&api.name)},

// Loads the shared library `soname` and fills every slot, or fails with
// "<displayName> 로드 실패: <the loader's reason>". A client library is
// loaded only by the first check that needs it, so that hosts without such
// a service never map it. Once loaded it stays for the life of the process:
// unloading client libraries with thread-local state is not safe.
Result<void> loadLibrary(const char* soname, std::string_view displayName, std::span<const SymbolSlot> symbols);

}  // namespace verdanth::platform
