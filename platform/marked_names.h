// The names that runs make beside a file NAME, in one place for the file services that make
// them and for recovery, which finds them: NAME.vexlan-XXXXXX for its working copies, and
// NAME.vexlan~XXXXXX, a passing name, for a new file made for it where the file system has no
// unnamed files. NAME is cut short where the whole would not fit; X is an ASCII letter or digit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kWorkingCopyMark = ".vexlan-";
inline constexpr std::string_view kPassingMark = ".vexlan~";
inline constexpr std::size_t kUniqueCharacters = 6;

// The beginning of the names made with mark beside the file called name.
std::string MarkedNamePrefix(const std::string& name, std::string_view mark);

// A new name made with mark beside the file called name; its last characters cannot be
// foreseen, so that squatting on the name is pointless (creating it exclusively is what makes
// it safe).
std::string UniqueMarkedName(const std::string& name, std::string_view mark);

// True when name is one that UniqueMarkedName makes with the beginning prefix
// (MarkedNamePrefix).
bool IsMarkedName(std::string_view name, std::string_view prefix);

// True when name is one made with mark beside some file.
bool IsAnyMarkedName(std::string_view name, std::string_view mark);

// True when name is one that a run makes beside some file: a working copy's or a passing name.
bool IsAnyRunsName(std::string_view name);

// True when UniqueMarkedName(file_name, mark) makes names such as marked: marked was made for
// the file called file_name, whose name was cut short where the whole would not fit.
bool IsMarkedNameOf(std::string_view marked, const std::string& file_name, std::string_view mark);

// The name before the mark in marked, a name made with mark: the whole name of its file, or,
// where it is MarkedNameRoom long, maybe the beginning of a longer one.
std::string_view NameBeforeMark(std::string_view marked, std::string_view mark);

// The most of a file's name that a name made with mark keeps.
std::size_t MarkedNameRoom(std::string_view mark);

// The directory of a path: "." for a name without one, "/" for a name in the root.
std::string DirectoryOf(const std::string& path);

// The last name of a path.
std::string BaseNameOf(const std::string& path);

// The path of name in directory (as DirectoryOf gives it).
std::string PathIn(const std::string& directory, const std::string& name);

}  // namespace platform
