/*
 * Splits the text into lines, trims each, and turns those it can use into paths. A line passes
 * through LocalPath, which strips the scheme and host, cuts the query and only then decodes. An
 * empty optional from either step drops that one line, and the rest of the list still counts. The
 * file system is not consulted, so a returned path need not exist.
 */
#include "platform/uri_list.h"

#include <optional>

namespace platform {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must be there: "%41" has size 3 and passes at i = 0, "%4" has size 2 and is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // One byte, not one character: "%C3" gives 12 * 16 + 3 = 195, which may be part of a longer
    // UTF-8 sequence.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::optional<std::string> LocalPath(std::string_view uri, std::string_view host_name) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() || !EqualIgnoringCase(uri.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  uri.remove_prefix(kScheme.size());
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    const std::size_t path_start = uri.find('/');
    if (path_start == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, path_start);
    if (!host.empty() && !EqualIgnoringCase(host, "localhost") &&
        !EqualIgnoringCase(host, host_name))
      return std::nullopt;
    // The slash stays, as the path's first character: "//localhost/a" leaves "/a".
    uri.remove_prefix(path_start);
  }
  // A query or a fragment is no part of a path; a file manager encodes those characters.
  uri = uri.substr(0, uri.find_first_of("?#"));
  // Decoded after the cut, so that "%23" becomes a '#' in the name instead of starting a fragment.
  std::optional<std::string> path = PercentDecoded(uri);
  // Checked on the decoded text, since "%00" shows its zero byte only there.
  if (!path || !path->starts_with('/') || path->find('\0') != std::string::npos)
    return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> LocalPathsFromUriList(std::string_view uri_list,
                                               std::string_view host_name) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // Without a final newline the whole rest is taken, which ends the loop.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    // Lines end in CR LF; some sources add blanks or a terminating zero.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0' || line.back() == ' ' ||
                             line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (std::optional<std::string> path = LocalPath(line, host_name)) paths.push_back(*path);
  }
  return paths;
}

}  // namespace platform
