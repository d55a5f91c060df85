#include "filecrypt/idea_stream.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/window.h"

namespace filecrypt {

namespace {

constexpr std::string_view kNotACryptogram = "input is not a valid cryptogram";
constexpr std::string_view kNoData = "there are no data to decrypt";

// Writes count bytes of outBuf; a stream that failed to open takes nothing.
void WriteOut(IdeaStream& stream, std::int32_t count) {
  const auto size = static_cast<std::size_t>(count);
  if (stream.outFile != nullptr &&
      std::fwrite(stream.outBuf.data(), 1, size, stream.outFile) != size)
    stream.outputFailed = true;
}

}  // namespace

int IdeaStream::GetData(IdeaBlock block) {
  // Both fields start at the buffer size, so the first call already comes here and reads.
  if (inBufPos >= inBufLen) {
    if (inBufLen != kIdeaBufferSize) return 0;  // the last read was short: end of input
    const std::size_t got =
        inFile != nullptr ? std::fread(inBuf.data(), 1, inBuf.size(), inFile) : 0;
    inBufLen = static_cast<std::int32_t>(got);
    inBufPos = 0;
    if (inBufLen == 0) return 0;
    // Rounded up to whole blocks: 13 bytes read are filled up to 16.
    const std::int32_t filled_up = (inBufLen + 7) / 8 * 8;
    std::fill(inBuf.begin() + inBufLen, inBuf.begin() + filled_up, std::uint8_t{0});
  }
  for (int w = 0; w < 4; ++w) {
    const std::uint8_t* bytes = &inBuf[static_cast<std::size_t>(inBufPos + 2 * w)];
    block[w] = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
  }
  inBufPos += 8;
  // With 13 bytes read, the second block moves inBufPos to 16 and counts 13 + 8 - 16 = 5 real
  // bytes.
  const int count = inBufPos <= inBufLen ? 8 : inBufLen + 8 - inBufPos;
  inputLen += static_cast<std::uint32_t>(count);
  return count;
}

void IdeaStream::PutData(IdeaConstBlock block, int count) {
  for (int w = 0; w < 4; ++w) {
    // All 8 bytes are stored whatever count is. They fit because outBufLen stays a multiple of 8
    // until a shorter count, which may only come last.
    std::uint8_t* bytes = &outBuf[static_cast<std::size_t>(outBufLen + 2 * w)];
    bytes[0] = static_cast<std::uint8_t>(block[w] >> 8);
    bytes[1] = static_cast<std::uint8_t>(block[w]);
  }
  outBufLen += count;
  if (outBufLen >= kIdeaBufferSize) {
    WriteOut(*this, kIdeaBufferSize);
    outBufLen = 0;
  }
}

void IdeaStream::CloseOutput() {
  if (outBufLen > 0) WriteOut(*this, outBufLen);
  outBufLen = 0;
  // Buffered bytes may reach the disk only in fclose, so a write error can first show here.
  if (outFile != nullptr && std::fclose(outFile) != 0) outputFailed = true;
  outFile = nullptr;
}

void IdeaStream::EncryptData(IdeaBlock block) const {
  Idea_Crypt(block, block, key);
}

void IdeaStream::DecryptData(IdeaBlock block) const {
  Idea_Crypt(block, block, key);
}

void PlainLenToData(std::uint32_t length, IdeaBlock block) {
  block[0] = 0;
  // The words hold length * 8 without overflowing 32 bits: 8192 bytes are 65536 bits, giving
  // block[2] = 1 and block[3] = 0.
  block[1] = static_cast<std::uint16_t>(length >> 29);
  block[2] = static_cast<std::uint16_t>(length >> 13);
  block[3] = static_cast<std::uint16_t>(length << 3);
}

void IdeaStream::DataToPlainLen(IdeaConstBlock block, std::uint32_t& length) const {
  if (block[0] != 0 || block[1] > 7 || block[3] % 8 != 0) Error(0, kNotACryptogram);
  length = (std::uint32_t{block[1]} << 29) + (std::uint32_t{block[2]} << 13) + block[3] / 8u;
}

void IdeaStream::CryptData() {
  if (optEncrypt != 0) {
    std::array<std::uint16_t, 4> block{};
    int count;
    while ((count = GetData(block)) == 8) {
      EncryptData(block);
      PutData(block, 8);
    }
    if (count > 0) {
      EncryptData(block);
      PutData(block, 8);
    }
    explicit_bzero(block.data(), sizeof block);
    PlainLenToData(inputLen, block);
    EncryptData(block);
    PutData(block, 8);
  } else if (optDecrypt != 0) {
    // The last data block and the length block are held back until the input has ended. The
    // ring starts zeroed, so an empty input deciphers the same block every time.
    std::array<std::array<std::uint16_t, 4>, 4> ring{};
    std::uint32_t length = 0;
    int count = GetData(ring[0]);
    if (count != 8) {
      if (count > 0)
        Error(2, kNotACryptogram);
      else
        Error(3, kNoData);
    }
    DecryptData(ring[0]);
    count = GetData(ring[1]);
    if (count != 8) {
      if (count > 0) Error(4, kNotACryptogram);
      // A lone block can only be the length block of an empty input, so it must record 0.
      DataToPlainLen(ring[0], length);
      if (length != 0) Error(5, kNotACryptogram);
    } else {
      DecryptData(ring[1]);
      int i = 2;
      while ((count = GetData(ring[i])) == 8) {
        DecryptData(ring[i]);
        // ring[(i + 2) % 4] is the block read two before this one; with a newer block in hand it
        // cannot be the last data block.
        PutData(ring[(i + 2) % 4], 8);
        i = (i + 1) % 4;
      }
      if (count > 0) Error(6, kNotACryptogram);
      DataToPlainLen(ring[(i + 3) % 4], length);
      // For 13 plain bytes the cryptogram has 24: t is 29, within 25 to 32, and 29 - 24 = 5 bytes
      // of the last data block are written.
      const std::uint32_t t = length + 16;
      if (inputLen < t && t <= inputLen + 8)
        PutData(ring[(i + 2) % 4], static_cast<int>(t - inputLen));
      else
        Error(7, kNotACryptogram);
    }
    // The ring holds deciphered text; unlike a plain memset, this wipe is not optimized away.
    explicit_bzero(ring.data(), sizeof ring);
  }
  CloseOutput();
}

void SetOption(int* flag) {
  *flag = 1;
}

void IdeaStream::Error(int number, std::string_view text) const {
  // Qualified, since the member's name hides the free function.
  filecrypt::Error(window, number, text);
}

void Error(platform::Window* window, int number, std::string_view text) {
  platform::MsgFor(window, "error %d in idea: %.*s\n", number, static_cast<int>(text.size()),
                   text.data());
}

}  // namespace filecrypt
