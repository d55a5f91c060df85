// What the fuzz targets share: a failed check that ends the run as a crash (so that libFuzzer
// keeps the input), streams and in-memory files over bytes, a window that counts the reports,
// and the services that what they run is handed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/window.h"
#include "support/test_services.h"

namespace fuzzing {

using Bytes = std::vector<std::uint8_t>;

// The services handed to every run of a fuzz target: the production ones, with the tests'
// switches (small chunks, say) where a target turns them.
inline testing_support::TestServices& Services() {
  static testing_support::TestServices services;
  return services;
}

[[noreturn]] inline void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace fuzzing

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzzing::Fail(#condition, __FILE__, __LINE__))

namespace fuzzing {

// A regular file (in memory) that holds bytes.
inline platform::FileDescriptor FileOf(std::span<const std::uint8_t> bytes) {
  platform::FileDescriptor fd(::memfd_create("fuzz", MFD_CLOEXEC));
  FUZZ_CHECK(fd.valid());
  FUZZ_CHECK(platform::WriteAt(Services().files, fd.get(), bytes, 0, "fuzz").ok());
  return fd;
}

inline Bytes ContentsOf(int fd) {
  struct stat status {};
  FUZZ_CHECK(::fstat(fd, &status) == 0);
  Bytes bytes(static_cast<std::size_t>(status.st_size));
  platform::Result<std::size_t> read = platform::ReadAt(fd, bytes, 0, "fuzz");
  FUZZ_CHECK(read.ok() && *read == bytes.size());
  return bytes;
}

// A stream that reads bytes; it keeps its own copy of them.
class InputStream {
 public:
  explicit InputStream(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {
    bytes_.push_back(0);  // fmemopen wants a buffer even for no bytes
    stream_ = fmemopen(bytes_.data(), bytes.size(), "rb");
    if (stream_ == nullptr) std::abort();
  }
  ~InputStream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  std::FILE* get() const { return stream_; }
  // Gives the stream up to a caller that closes it.
  std::FILE* release() { return std::exchange(stream_, nullptr); }

 private:
  Bytes bytes_;
  std::FILE* stream_ = nullptr;
};

// A stream that collects what is written; Bytes() flushes and returns it.
class OutputStream {
 public:
  OutputStream() {
    stream_ = open_memstream(&buffer_, &size_);
    if (stream_ == nullptr) std::abort();
  }
  ~OutputStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
  }
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  std::FILE* get() const { return stream_; }
  // For a caller that closes the stream itself; Bytes() stays valid.
  std::FILE* release() { return std::exchange(stream_, nullptr); }
  fuzzing::Bytes Bytes() {
    if (stream_ != nullptr) std::fflush(stream_);
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer_);
    return fuzzing::Bytes(data, data + size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_ = nullptr;
};

// A run's window that counts its message boxes instead of showing them.
class CountingWindow final : public platform::Window {
 public:
  void SetStatusText(std::string_view) override {}
  void ShowMessage(std::string_view text) override {
    ++count;
    last = text;
    texts.emplace_back(text);
  }
  int count = 0;
  std::string last;
  std::vector<std::string> texts;  // every report, in order
};

}  // namespace fuzzing
