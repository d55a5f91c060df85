// Copying a file's bytes into another file: by the kernel where it can (a reflink, or
// copy_file_range), else by read and write, piece by piece, with the progress told.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/run_services.h"

namespace platform {

// Told the bytes copied so far and the bytes to copy, on the copying thread, after each piece
// of the copy (a few MiB).
using CopyProgress = std::function<void(std::uint64_t copied, std::uint64_t size)>;

// Copies the first size bytes of from (fewer if it ends sooner) to offset 0 of to; the byte
// count, or -1. Each piece's pages start for the disk once it is copied, and the piece before
// it is waited for, so that the final sync finds little left and the progress tells what is
// on its way to the disk.
// The pieces are as large as services.files makes them.
std::int64_t CopyContents(const RunServices& services, int from, int to, std::uint64_t size,
                          const CopyProgress& progress = {});

}  // namespace platform
