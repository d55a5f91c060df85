// A large file's copy on tmpfs, made on several threads: there a copy's cost is that of
// making its pages, which each thread makes for its own pieces.
#pragma once

#include <cstdint>

#include "platform/file_copy.h"
#include "platform/file_descriptor.h"
#include "platform/regular_file.h"
#include "platform/run_services.h"

namespace platform {

// A copy of a file this large or larger on tmpfs is made on several threads.
inline constexpr std::uint64_t kCopyInParallelFrom = std::uint64_t{8} << 20;

// The processors this thread may run on; many when the system does not say.
unsigned ProcessorsAllowed();

bool IsTmpfs(int fd);

// A copy of the file with no name yet, filled on up to threads threads that services give; no
// descriptor where any of it fails.
FileDescriptor CopiedUnnamed(const RunServices& services, const RegularFile& file, unsigned threads,
                             const CopyProgress& progress);

}  // namespace platform
