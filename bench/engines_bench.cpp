// The reference engines' speed, per block and per mebibyte of container: the baseline that the
// bulk paths are measured against.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>

#include "des/des.h"
#include "filecrypt/des_container.h"
#include "idea/idea.h"

namespace {

// Times one DES block, one 1 MiB container encode through temporary files and one IDEA block. Key
// setup comes before each timed loop, so only the cipher calls and, for the container, the stream
// handling are measured. The two DES benchmarks set a key that later calls use without being
// handed it, while the IDEA one passes its schedule on each call.
void DesBlock(benchmark::State& state) {
  std::array<std::uint8_t, 8> key = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  des::setparity(key);
  des::initkey(key);
  std::array<std::uint8_t, 8> block{};
  for (auto _ : state) {
    des::encrypt(block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(DesBlock);

void DesContainerEncode(benchmark::State& state) {
  const std::vector<std::uint8_t> plain(1 << 20, 0x5A);
  filecrypt::DesMakeKey("benchmark");
  for (auto _ : state) {
    // Both files are made, filled and closed inside the loop, so the figure includes that work as
    // well as the encoding.
    std::FILE* input = std::tmpfile();
    std::FILE* output = std::tmpfile();
    std::fwrite(plain.data(), 1, plain.size(), input);
    std::rewind(input);
    filecrypt::DesHeader header;
    header.length = static_cast<std::uint32_t>(plain.size());
    filecrypt::DesEncodeStream(input, output, header, {});
    std::fclose(input);
    std::fclose(output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(DesContainerEncode)->Unit(benchmark::kMillisecond);

void IdeaBlock(benchmark::State& state) {
  const std::array<std::uint16_t, 8> user_key = {1, 2, 3, 4, 5, 6, 7, 8};
  std::array<std::uint16_t, 52> schedule;
  Idea_ExpandUserKey(user_key, schedule);
  std::array<std::uint16_t, 4> block{};
  for (auto _ : state) {
    // Input and output are the same array, so each call has to wait for the previous result.
    Idea_Crypt(block, block, schedule);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(IdeaBlock);

}  // namespace

BENCHMARK_MAIN();
