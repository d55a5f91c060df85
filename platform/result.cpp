/*
 * Captures errno in a Failure and later renders it as text.
 */
#include "platform/result.h"

#include <cerrno>
#include <system_error>

namespace platform {

std::string Describe(const Failure& failure) {
  if (failure.error == 0) return failure.what;
  return failure.what + ": " + std::generic_category().message(failure.error);
}

Failure FailureFromErrno(std::string what) {
  // Call before anything else can overwrite errno.
  return Failure{errno, std::move(what)};
}

}  // namespace platform
