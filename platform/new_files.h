// New files beside a file: without a name until they are whole (O_TMPFILE), or, where the file
// services make no unnamed files, under a passing name (NAME.vexlan~XXXXXX) that no run takes for
// a working copy; named at the end, never over another file.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/file_descriptor.h"
#include "platform/file_services.h"
#include "platform/regular_file.h"
#include "platform/result.h"

namespace platform {

// A file being made in a directory, open for reading and writing, readable by the owner only
// and locked from the start. It has no name until it is whole (O_TMPFILE) or, where the file
// system has no unnamed files, a passing name.
struct NewFile {
  FileDescriptor fd;
  std::string passing_name;  // empty: unnamed
};

// A new file in directory, for the file called for_name there; path names the directory in
// messages.
Result<NewFile> CreateNewFile(FileServices& files, const Directory& directory,
                              const std::string& for_name, const std::string& path,
                              mode_t mode = 0600);

// Gives the new file the name in directory, never over another file: false with errno set
// (EEXIST where the name is taken).
bool LinkNewFile(FileServices& files, const Directory& directory, NewFile& made,
                 const std::string& name);

// Removes the passing name of a new file that is not kept.
void DiscardNewFile(FileServices& files, const Directory& directory, NewFile& made);

}  // namespace platform
