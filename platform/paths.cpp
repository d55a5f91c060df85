#include "platform/paths.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace platform {

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return "";
  std::string whole;  // grows name by name
  if (!path.starts_with('/')) {
    // Buffers from the heap, here and below: workers run on small stacks.
    const std::unique_ptr<char, Free> here(::getcwd(nullptr, 0));
    if (!here) return "";
    whole = here.get();
  }
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part(path.data() + at, end - at);
    if (part == "..") return "";
    if (!part.empty() && part != ".") (whole += '/') += part;
    at = end + 1;
  }
  return whole.empty() ? "/" : whole;
}

}  // namespace platform
