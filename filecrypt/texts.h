// The texts that the runs and the readers of containers share, each in one place: what a
// refusal says is the same in the window and on the command line.
#pragma once

#include <string>
#include <string_view>

namespace filecrypt {

// A container's header that the password does not open.
inline constexpr std::string_view kWrongPassword = "DES wrong password";

// "PATH is not a container": by the recognition rule, which detect and the window apply too.
std::string NotAContainerText(const std::string& path);

// A container that encoding would wrap in a second one, with the command that does it on
// purpose.
std::string AlreadyAContainerText(const std::string& path);

// "another run is working on PATH": the file's lock is held.
std::string BusyText(const std::string& path);

// "PATH is the same file as OTHER": one device and inode (platform::FileId).
std::string SameFileText(const std::string& path, const std::string& other);

// The path as a shell word, quoted where it needs it.
std::string ShellWord(const std::string& path);

}  // namespace filecrypt
