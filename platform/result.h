// Errors as values: what was being done, and the errno it failed with.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Failure {
  int error = 0;     // errno, or 0 when the cause is not a system error
  std::string what;  // what was being done, e.g. "cannot open /a/b for writing"
};

// "what: cause", the text shown to the user.
std::string Describe(const Failure& failure);

// Failure from the current errno.
Failure FailureFromErrno(std::string what);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

using Status = Result<std::monostate>;
inline Status Ok() {
  return std::monostate{};
}

}  // namespace platform
