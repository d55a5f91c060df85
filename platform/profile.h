// The user profile: one value per application and key name, each in a file of its own under
// the user's configuration directory ($XDG_CONFIG_HOME, else ~/.config), as
// APPLICATION/KEY.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The file that holds the value of application and key; empty when no configuration
// directory can be found.
std::string ProfilePath(std::string_view application, std::string_view key);

// Fills value from the profile; true only when a value of exactly value.size() bytes was
// found and read whole.
bool PrfQueryProfileData(std::string_view application, std::string_view key,
                         std::span<std::uint8_t> value);

// Stores value so that a crash at any moment leaves the old value or the new one, never a
// part of it: a new file is written and synced, then renamed over the old one.
Status PrfWriteProfileData(std::string_view application, std::string_view key,
                           std::span<const std::uint8_t> value);

}  // namespace platform
