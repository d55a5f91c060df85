#include "platform/file_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool WriteAllAt(FileServices& files, int fd, const std::uint8_t* data, std::size_t size,
                std::uint64_t offset) {
  while (size > 0) {
    const ssize_t written = files.WriteAt(fd, data, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

Result<std::size_t> ReadAt(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset,
                           const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FailureFromErrno("cannot read " + path);
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

bool ReadWhole(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  const Result<std::size_t> read = ReadAt(fd, bytes, offset, {});
  return read.ok() && read.value() == bytes.size();
}

Status WriteAt(FileServices& files, int fd, std::span<const std::uint8_t> bytes,
               std::uint64_t offset, const std::string& path) {
  if (!WriteAllAt(files, fd, bytes.data(), bytes.size(), offset))
    return FailureFromErrno("cannot write " + path);
  return Ok();
}

Status Write(FileServices& files, int fd, std::span<const std::uint8_t> bytes,
             const std::string& path) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t written = files.Write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return FailureFromErrno("cannot write " + path);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return Ok();
}

}  // namespace platform
