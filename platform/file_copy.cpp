#include "platform/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/compute_slots.h"
#include "platform/file_io.h"

namespace platform {
namespace {

// Copies by read and write where the kernel cannot copy between the two files itself.
std::int64_t CopyByReadAndWrite(FileServices& files, int from, int to, std::int64_t offset,
                                std::uint64_t size) {
  // On the heap: workers run on small stacks.
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(std::uint64_t{1} << 20, size));
  for (;;) {
    const auto wanted =
        std::min<std::uint64_t>(buffer.size(), size - static_cast<std::uint64_t>(offset));
    if (wanted == 0) return offset;
    ssize_t count;
    do count = ::pread(from, buffer.data(), wanted, offset);
    while (count < 0 && errno == EINTR);
    if (count < 0) return -1;
    if (count == 0) return offset;
    if (!WriteAllAt(files, to, buffer.data(), static_cast<std::size_t>(count),
                    static_cast<std::uint64_t>(offset)))
      return -1;
    offset += count;
  }
}

// Copies the bytes from offset to end of from (fewer if it ends sooner) to the same offsets of
// to; the offset reached, or -1. The kernel copies (or shares the blocks, on a file system with
// reflinks) without passing the bytes through this process; by_kernel is cleared where it
// cannot copy between the two.
std::int64_t CopyRange(FileServices& files, int from, int to, std::uint64_t offset,
                       std::uint64_t end, bool& by_kernel) {
  auto in_offset = static_cast<loff_t>(offset), out_offset = static_cast<loff_t>(offset);
  while (by_kernel && static_cast<std::uint64_t>(in_offset) < end) {
    const ssize_t count = files.CopyRange(from, &in_offset, to, &out_offset,
                                          end - static_cast<std::uint64_t>(in_offset));
    if (count > 0) continue;
    if (count == 0) return in_offset;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    by_kernel = false;
  }
  if (static_cast<std::uint64_t>(in_offset) >= end) return in_offset;
  return CopyByReadAndWrite(files, from, to, in_offset, end);
}

}  // namespace

std::int64_t CopyContents(const RunServices& services, int from, int to, std::uint64_t size,
                          const CopyProgress& progress) {
  FileServices& files = services.files;
  const std::uint64_t piece = files.CopyPiece();
  bool by_kernel = true;
  std::uint64_t done = 0, previous = 0;
  while (done < size) {
    const std::int64_t reached =
        CopyRange(files, from, to, done, std::min(size, done + piece), by_kernel);
    if (reached < 0) return -1;
    const auto end = static_cast<std::uint64_t>(reached);
    if (end == done) break;  // from ended
    files.SyncRange(to, done, end - done, SYNC_FILE_RANGE_WRITE);
    if (done > previous) {
      const Waiting waiting(services.waits);
      files.SyncRange(
          to, previous, done - previous,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    previous = done;
    done = end;
    if (progress) progress(done, size);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace platform
