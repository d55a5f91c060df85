#include "filecrypt/texts.h"

#include <algorithm>

namespace filecrypt {

std::string NotAContainerText(const std::string& path) {
  return path + " is not a container";
}

std::string AlreadyAContainerText(const std::string& path) {
  return path +
         " is a container already: encoding it again would wrap it in a second one (to do that "
         "on purpose: vexlan-cli encode --force " +
         ShellWord(path) + ")";
}

std::string BusyText(const std::string& path) {
  return "another run is working on " + path;
}

std::string SameFileText(const std::string& path, const std::string& other) {
  return path + " is the same file as " + other;
}

std::string ShellWord(const std::string& path) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@";
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [&](char c) {
    return kPlain.find(c) != std::string_view::npos;
  });
  if (plain) return path;
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace filecrypt
