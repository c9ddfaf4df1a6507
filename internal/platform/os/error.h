#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace verdanth::platform {

// The failure of an operation: the text an operator reads in the log or in a
// report, worded by us where the agent fixes the text, else by the library.
struct Error {
  std::string message;
  int code = 0;         // errno of a failed system call, else 0
  long httpStatus = 0;  // the status of an HTTP answer that made the failure, else 0
  // The Retry-After value of an HTTP answer that failed the operation: how
  // long the server asked to be left alone (see HttpResponse::retryAfter).
  std::optional<std::string> retryAfter{};
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error{std::move(message)}); }

}  // namespace verdanth::platform
