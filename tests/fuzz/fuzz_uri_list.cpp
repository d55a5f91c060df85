// What a file manager drops, a text/uri-list, turned into local paths: each path is exactly the
// decoded path of a file: URI of this machine (held against a plain decoder written here), no
// other URI gives one, the first file does not depend on the lines after it, and every path
// comes back whole through a URI of its own.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/uri_list.h"

namespace {

constexpr std::string_view kHostName = "myhost";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The value of a hexadecimal digit, or -1.
int Digit(char c) {
  const std::size_t at = std::string_view("0123456789abcdef").find(Lower(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The path that one line names: a file: URI with no host, localhost or this host, the part
// before any query or fragment with each %XX turned into its byte; absolute, with no zero byte.
// False when the line names none.
bool DecodedPath(std::string_view line, std::string& path) {
  if (line.size() < 5 || !SameLetters(line.substr(0, 5), "file:")) return false;
  std::string_view rest = line.substr(5);
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    std::size_t slash = 2;
    while (slash < rest.size() && rest[slash] != '/') ++slash;
    if (slash == rest.size()) return false;
    const std::string_view host = rest.substr(2, slash - 2);
    if (!host.empty() && !SameLetters(host, "localhost") && !SameLetters(host, kHostName))
      return false;
    rest = rest.substr(slash);
  }
  path.clear();
  for (std::size_t i = 0; i < rest.size() && rest[i] != '?' && rest[i] != '#'; ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size() || Digit(rest[i + 1]) < 0 || Digit(rest[i + 2]) < 0) return false;
    path += static_cast<char>(Digit(rest[i + 1]) * 16 + Digit(rest[i + 2]));
    i += 2;
  }
  if (path.empty() || path[0] != '/') return false;
  for (char c : path)
    if (c == '\0') return false;
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

struct Named {
  std::string path;
  std::size_t after;  // where the line that names it ends, its line feed included
};

// The paths the lines name, in order. A line ends at a line feed; blanks around it, and the
// CR or a zero byte that some sources end it with, are no part of it; '#' begins a comment.
std::vector<Named> ExpectedPaths(std::string_view list) {
  std::vector<Named> named;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = start;
    while (end < list.size() && list[end] != '\n') ++end;
    const std::size_t after = end < list.size() ? end + 1 : end;
    std::size_t first = start, last = end;
    while (last > first &&
           (IsBlank(list[last - 1]) || list[last - 1] == '\r' || list[last - 1] == '\0'))
      --last;
    while (first < last && IsBlank(list[first])) ++first;
    std::string path;
    if (first < last && list[first] != '#' && DecodedPath(list.substr(first, last - first), path))
      named.push_back({path, after});
    start = after;
  }
  return named;
}

std::string Printable(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    shown += escaped;
  }
  return shown;
}

// The path with every byte but the separators percent-encoded.
std::string Encoded(std::string_view path) {
  std::string encoded;
  for (unsigned char c : path) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", c);
    encoded += c == '/' ? std::string("/") : std::string(escape);
  }
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> paths = platform::LocalPathsFromUriList(list, kHostName);
  const std::vector<Named> expected = ExpectedPaths(list);

  bool same = paths.size() == expected.size();
  for (std::size_t i = 0; same && i < paths.size(); ++i) same = paths[i] == expected[i].path;
  if (!same) {
    std::fprintf(stderr, "list: %s\n", Printable(list).c_str());
    for (const std::string& path : paths)
      std::fprintf(stderr, "parsed:  %s\n", Printable(path).c_str());
    for (const Named& name : expected)
      std::fprintf(stderr, "decoded: %s\n", Printable(name.path).c_str());
  }
  FUZZ_CHECK(same);

  // The path of a drop's first file is known once its line has come.
  if (!paths.empty())
    FUZZ_CHECK(platform::LocalPathsFromUriList(list.substr(0, expected.front().after), kHostName) ==
               std::vector<std::string>{paths.front()});
  for (const std::string& path : paths) {
    const std::string encoded = Encoded(path);
    FUZZ_CHECK(platform::LocalPathsFromUriList("file://" + encoded + "\r\n", kHostName) ==
               std::vector<std::string>{path});
    // Nor another machine's file, nor anything but a file.
    FUZZ_CHECK(platform::LocalPathsFromUriList("file://elsewhere" + encoded, kHostName).empty());
    FUZZ_CHECK(platform::LocalPathsFromUriList("sftp://" + encoded, kHostName).empty());
  }
  return 0;
}
