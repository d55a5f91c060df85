// What a DES run's password must be, as both programs check it: 5 to 50 characters of code page
// 850, given twice alike. The texts are the ones the user sees.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

inline constexpr std::size_t kMinPasswordLength = 5;
inline constexpr std::size_t kMaxPasswordLength = 50;
inline constexpr std::string_view kPasswordTooShort = "Passwords must be more than 4 characters!";
inline constexpr std::string_view kPasswordsDiffer = "Passwords do not match !";
inline constexpr std::string_view kPasswordTooLong = "Passwords must be at most 50 characters.";

// The first rule that the two passwords (in code page 850, a byte for each character) break, in
// the order they are checked: the length of both, then that they agree, then the longest; none
// when they pass.
inline std::optional<std::string_view> PasswordRefusal(std::string_view first,
                                                       std::string_view second) {
  if (first.size() < kMinPasswordLength || second.size() < kMinPasswordLength)
    return kPasswordTooShort;
  if (first != second) return kPasswordsDiffer;
  if (first.size() > kMaxPasswordLength) return kPasswordTooLong;
  return std::nullopt;
}

}  // namespace platform
