// What a file manager drops: a text/uri-list, one URI a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The local paths that the file: URIs of uri_list name, percent-decoding undone, in their
// order. A URI of another scheme or another host than host_name (or "localhost"), a comment
// line, a malformed percent sign and a path that no file can have (relative, or holding a
// zero byte) are left out.
std::vector<std::string> LocalPathsFromUriList(std::string_view uri_list,
                                               std::string_view host_name);

}  // namespace platform
