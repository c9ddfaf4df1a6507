#pragma once

#include <memory>

namespace verdanth::platform {

// Calls a C library's free function for a handle of that library.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

// The one owner of a C library handle: a unique_ptr whose deleter is the
// library's own free function, so no path can forget to release it.
//
//   using CurlEasy = Handle<CURL, curl_easy_cleanup>;
//   CurlEasy easy(curl_easy_init());
template <typename T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

// The same for a library loaded on demand, whose free function is known
// only once the library is loaded:
//
//   LoadedHandle<PGconn> conn(pq.PQconnectStartParams(...), pq.PQfinish);
template <typename T>
using LoadedHandle = std::unique_ptr<T, void (*)(T*)>;

}  // namespace verdanth::platform
