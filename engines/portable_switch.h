// The one switch that forces the portable variant of every bulk cipher engine, so that it can
// be tested and measured on any machine: VEXLAN_PORTABLE_ENGINES=1 in the environment. Each
// engine reads it once, at its first call.
#pragma once

#include <cstdlib>
#include <string_view>

namespace engines {

inline bool PortableEnginesForced() {
  const char* value = std::getenv("VEXLAN_PORTABLE_ENGINES");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace engines
