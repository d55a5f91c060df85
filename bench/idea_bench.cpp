// IDEA bulk ECB: every variant this CPU runs on one 1 MiB buffer, beside the block-by-block
// Idea_Crypt loop ("scalar"), and the variant Idea_CryptBlocks chooses on a larger buffer split
// over 1, 2, 4, ... all processors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "idea/idea.h"
#include "idea/idea_bulk.h"
#include "idea/idea_bulk_variants.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kThreadsBufferBytes = 256 * kMiB;

std::array<std::uint16_t, 52> BenchmarkSchedule() {
  const std::array<std::uint16_t, 8> user_key = {0x2BD6, 0x459F, 0x82C5, 0xB300,
                                                 0x952C, 0x4910, 0x4881, 0xFF48};
  std::array<std::uint16_t, 52> schedule;
  Idea_ExpandUserKey(user_key, schedule);
  return schedule;
}

std::vector<std::uint8_t> Filled(std::size_t size) {
  std::vector<std::uint8_t> buffer(size);
  std::uint32_t state = 1;
  for (auto& byte : buffer) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return buffer;
}

void IdeaEcbVariant(benchmark::State& state, IdeaCryptBlocksFunction crypt) {
  const auto schedule = BenchmarkSchedule();
  std::vector<std::uint8_t> buffer = Filled(kMiB);
  for (auto _ : state) {
    crypt(buffer.data(), buffer.data(), buffer.size() / 8, schedule.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

const bool kVariantsRegistered = [] {
  for (const IdeaBulkVariant& variant : Idea_BulkVariants()) {
    if (!variant.supported()) continue;
    benchmark::RegisterBenchmark(("IdeaEcb1MiB/" + std::string(variant.name)).c_str(),
                                 IdeaEcbVariant, variant.crypt);
  }
  return true;
}();

// Threads that all run one job at every round, the caller among them; kept over the
// iterations of a benchmark so that starting threads is not what is measured.
class Crew {
 public:
  Crew(std::size_t threads, std::function<void()> job)
      : job_(std::move(job)),
        start_(static_cast<std::ptrdiff_t>(threads)),
        done_(static_cast<std::ptrdiff_t>(threads)) {
    for (std::size_t index = 1; index < threads; ++index)
      workers_.emplace_back([this] {
        for (;;) {
          start_.arrive_and_wait();
          if (stopping_) return;
          job_();
          done_.arrive_and_wait();
        }
      });
  }
  ~Crew() {
    stopping_ = true;
    start_.arrive_and_wait();
  }
  // Runs the job once on every thread and returns when all are done.
  void Round() {
    start_.arrive_and_wait();
    job_();
    done_.arrive_and_wait();
  }

 private:
  std::function<void()> job_;
  std::barrier<> start_;
  std::barrier<> done_;
  std::atomic<bool> stopping_ = false;
  std::vector<std::jthread> workers_;
};

// The buffer in place, in chunks that the threads take in turn as they come free, as the
// file path does: a thread that the machine slows down takes fewer.
void IdeaEcbThreads(benchmark::State& state) {
  constexpr std::size_t kChunkBytes = 256 * 1024;
  const auto threads = static_cast<std::size_t>(state.range(0));
  const auto schedule = BenchmarkSchedule();
  std::vector<std::uint8_t> buffer = Filled(kThreadsBufferBytes);
  std::atomic<std::size_t> next_chunk = 0;
  Crew crew(threads, [&] {
    for (;;) {
      const std::size_t begin = next_chunk++ * kChunkBytes;
      if (begin >= buffer.size()) return;
      const std::span<std::uint8_t> chunk(buffer.data() + begin,
                                          std::min(kChunkBytes, buffer.size() - begin));
      Idea_CryptBlocks(chunk, chunk, schedule);
    }
  });
  for (auto _ : state) {
    next_chunk = 0;
    crew.Round();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
  state.SetLabel(std::string(Idea_BulkVariantName()));
}

void ThreadCounts(benchmark::internal::Benchmark* benchmark) {
  const auto processors =
      static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  for (std::int64_t threads = 1; threads < processors; threads *= 2) benchmark->Arg(threads);
  benchmark->Arg(processors);
}
BENCHMARK(IdeaEcbThreads)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
