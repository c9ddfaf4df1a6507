#pragma once

// How a failed expectation prints the agent's errors: the text, the errno
// and any HTTP status, instead of the bytes of the object.

#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

inline void PrintTo(const Error& error, std::ostream* out) {
  *out << "Error{\"" << error.message << "\", code " << error.code;
  if (error.httpStatus != 0) *out << ", HTTP status " << error.httpStatus;
  *out << "}";
}

template <typename T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (!result) {
    PrintTo(result.error(), out);
  } else if constexpr (std::is_void_v<T>) {
    *out << "ok";
  } else {
    *out << "ok: " << ::testing::PrintToString(*result);
  }
}

}  // namespace verdanth::platform
