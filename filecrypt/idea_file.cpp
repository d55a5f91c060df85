#include "filecrypt/idea_file.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "filecrypt/chunked_file.h"
#include "filecrypt/idea_stream.h"
#include "idea/idea_bulk.h"
#include "platform/files.h"

namespace filecrypt {
namespace {

constexpr std::uint64_t kBlock = kBlockSize;
using Words = std::array<std::uint16_t, 4>;
using BlockBytes = std::array<std::uint8_t, kBlock>;

// A block's words from its stream form, high byte first, and back.
Words WordsOf(const std::uint8_t* bytes) {
  Words words;
  for (std::size_t w = 0; w < 4; ++w)
    words[w] = static_cast<std::uint16_t>(bytes[2 * w] << 8 | bytes[2 * w + 1]);
  return words;
}

BlockBytes BytesOf(const Words& words) {
  BlockBytes bytes;
  for (std::size_t w = 0; w < 4; ++w) {
    bytes[2 * w] = static_cast<std::uint8_t>(words[w] >> 8);
    bytes[2 * w + 1] = static_cast<std::uint8_t>(words[w]);
  }
  return bytes;
}

std::FILE* StreamOver(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  const int own = ::dup(fd);
  std::FILE* stream = own >= 0 ? ::fdopen(own, mode) : nullptr;
  if (stream == nullptr && own >= 0) ::close(own);
  return stream;
}

// The two files of a whole-file run and its threads.
struct Files {
  const platform::RunServices& services;
  int input_fd;
  int output_fd;
  const std::string& input_name;
  const std::string& output_name;
  unsigned threads;
};

// CryptData itself over buffered streams on the two descriptors, the output emptied first as
// opening it "wb" would.
IdeaFileOutcome CryptStreams(IdeaStream& stream, int input_fd, int output_fd) {
  IdeaFileOutcome outcome;
  struct stat status {};
  if (output_fd >= 0 && ::fstat(output_fd, &status) == 0 && S_ISREG(status.st_mode) &&
      ::ftruncate(output_fd, 0) != 0)
    outcome.output_written = false;
  stream.inFile = StreamOver(input_fd, "rb");
  stream.outFile = StreamOver(output_fd, "wb");
  // A file that could not be opened has been reported already; a stream that failed has not.
  const bool stream_failed = output_fd >= 0 && stream.outFile == nullptr;
  stream.CryptData();
  outcome.output_written = outcome.output_written && !stream_failed && !stream.outputFailed;
  if (stream.inFile != nullptr) {
    if (std::ferror(stream.inFile) != 0) outcome.input_read = false;
    std::fclose(stream.inFile);
    stream.inFile = nullptr;
  }
  return outcome;
}

// The data blocks from offset 0 to data_bytes through the stream's schedule, into the output at
// the same offsets. The threads read the schedule where it is, in the run's own memory: nothing
// writes it while they run.
BlockFileOutcome CryptBlocks(const IdeaStream& stream, const Files& files,
                             std::uint64_t data_bytes) {
  BlockFileJob job;
  job.input_fd = files.input_fd;
  job.input_size = data_bytes;
  job.input_name = files.input_name;
  job.output_fd = files.output_fd;
  job.output_size = WholeBlocks(data_bytes);
  job.output_name = files.output_name;
  job.threads = files.threads;
  const IdeaConstKeySchedule schedule = stream.key;
  job.transform = [schedule](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    Idea_CryptBlocks(in, out, schedule);
  };
  return RunBlockFile(files.services, job);
}

// The output cut to length when everything went through, else to the bytes written without a
// gap.
IdeaFileOutcome Conclude(const BlockFileOutcome& blocks, bool input_read, bool last_written,
                         int output_fd, std::uint64_t length) {
  IdeaFileOutcome outcome;
  outcome.input_read = input_read && !blocks.read_failure;
  outcome.output_written = last_written && !blocks.write_failure;
  if (!outcome.input_read || !outcome.output_written) length = blocks.output_written;
  if (::ftruncate(output_fd, static_cast<off_t>(length)) != 0) outcome.output_written = false;
  return outcome;
}

// The blocks, then the length block of the input's length, as CryptData encodes.
IdeaFileOutcome EncodeFile(IdeaStream& stream, const Files& files, std::uint64_t input_size) {
  const BlockFileOutcome blocks = CryptBlocks(stream, files, input_size);
  stream.inputLen = static_cast<std::uint32_t>(input_size);
  Words length_block;
  PlainLenToData(stream.inputLen, length_block);
  stream.EncryptData(length_block);
  const BlockBytes stored = BytesOf(length_block);
  const std::uint64_t at = WholeBlocks(input_size);
  const bool written =
      !blocks.ok() ||
      platform::WriteAt(files.services.files, files.output_fd, stored, at, files.output_name).ok();
  return Conclude(blocks, true, written, files.output_fd, at + kBlock);
}

// Every block but the last two as the bulk; the last data block and the length block through
// the decoder's last steps, with their reports in the same order.
IdeaFileOutcome DecodeFile(IdeaStream& stream, const Files& files, std::uint64_t input_size) {
  const std::uint64_t bulk = (input_size / kBlock - 2) * kBlock;
  const BlockFileOutcome blocks = CryptBlocks(stream, files, bulk);
  std::array<std::uint8_t, 2 * kBlock> last_two{};
  platform::Result<std::size_t> read =
      platform::ReadAt(files.input_fd, last_two, bulk, files.input_name);
  if (blocks.read_failure || !read || *read != last_two.size())
    return Conclude(blocks, false, true, files.output_fd, bulk);
  Words data_block = WordsOf(last_two.data());
  Words length_block = WordsOf(last_two.data() + kBlock);
  stream.DecryptData(data_block);
  stream.DecryptData(length_block);
  stream.inputLen = static_cast<std::uint32_t>(input_size);
  if (input_size % kBlock != 0) stream.Error(6, "input is not a valid cryptogram");
  std::uint32_t length = 0;
  stream.DataToPlainLen(length_block, length);
  const std::uint32_t t = length + 16;
  if (!(stream.inputLen < t && t <= stream.inputLen + 8)) {
    stream.Error(7, "input is not a valid cryptogram");
    return Conclude(blocks, true, true, files.output_fd, bulk);
  }
  const std::size_t count = t - stream.inputLen;
  const BlockBytes stored = BytesOf(data_block);
  const bool written =
      !blocks.ok() || platform::WriteAt(files.services.files, files.output_fd,
                                        std::span(stored).first(count), bulk, files.output_name)
                          .ok();
  return Conclude(blocks, true, written, files.output_fd, bulk + count);
}

bool IsRegular(int fd, struct stat& status) {
  return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

IdeaFileOutcome CryptFile(const platform::RunServices& services, IdeaStream& stream, int input_fd,
                          int output_fd, const std::string& input_name,
                          const std::string& output_name, unsigned threads) {
  struct stat input {
  }, output{};
  const bool separate_files = IsRegular(input_fd, input) && IsRegular(output_fd, output) &&
                              (input.st_dev != output.st_dev || input.st_ino != output.st_ino);
  const auto input_size = static_cast<std::uint64_t>(input.st_size);
  // A stream of fewer than two blocks gets the first steps' reports: CryptData's own case.
  if (!separate_files ||
      (stream.optEncrypt == 0 && (stream.optDecrypt == 0 || input_size < 2 * kBlock)))
    return CryptStreams(stream, input_fd, output_fd);
  const Files files{services, input_fd, output_fd, input_name, output_name, threads};
  if (stream.optEncrypt != 0) return EncodeFile(stream, files, input_size);
  return DecodeFile(stream, files, input_size);
}

}  // namespace filecrypt
