// Reads and writes at given offsets, and writes to streams. Every write goes through the file
// services it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_services.h"
#include "platform/result.h"

namespace platform {

// Reads into bytes from offset on until they are full or the file ends; the count read.
Result<std::size_t> ReadAt(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset,
                           const std::string& path);

// True when all of bytes could be read from offset on.
bool ReadWhole(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset);

// Writes all of bytes at offset.
Status WriteAt(FileServices& files, int fd, std::span<const std::uint8_t> bytes,
               std::uint64_t offset, const std::string& path);

// Writes all of bytes at the stream's position (a pipe, a terminal): for output that has no
// offsets. A stream that does not take bytes now (O_NONBLOCK) is waited for.
Status Write(FileServices& files, int fd, std::span<const std::uint8_t> bytes,
             const std::string& path);

// WriteAt for the file services themselves: false with errno set.
bool WriteAllAt(FileServices& files, int fd, const std::uint8_t* data, std::size_t size,
                std::uint64_t offset);

}  // namespace platform
