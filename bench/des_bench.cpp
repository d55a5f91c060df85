// The bulk DES engines beside OpenSSL's DES-ECB (legacy provider) on the same 1 MiB buffer, and
// the chosen engine on all cores beside one thread's memcpy on a 256 MiB buffer. For the
// bound on one core: the core's clock, the logic operations a cycle on each bitsliced
// variant's words, and each bitsliced row's logic operations per block (see des_logic.h); and
// where the cycles go: each part of a bitsliced call (loads and stores, the transposition in,
// the rounds, the transposition out) run alone over the same 1 MiB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "des/des.h"
#include "des/des_bulk.h"
#include "des/des_bulk_variants.h"
#include "des_logic.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kOneThreadBytes = kMiB;
constexpr std::size_t kAllCoresBytes = 256 * kMiB;

using Bytes = std::vector<std::uint8_t>;

const std::array<std::uint8_t, 8> kKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

Bytes RandomBytes(std::size_t size) {
  Bytes bytes(size);
  std::mt19937_64 random(42);
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + at, &word, 8);
  }
  return bytes;
}

const Bytes& OneMiB() {
  static const Bytes bytes = RandomBytes(kOneThreadBytes);
  return bytes;
}

des::BulkKey BulkKey() {
  des::BulkKey key;
  des::MakeBulkKey(kKey, key);
  return key;
}

struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

void OpenSslDesEcb(benchmark::State& state, bool decrypt) {
  // DES lives in the legacy provider; the default one stays loaded beside it.
  static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
  const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr));
  const std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
  if (legacy == nullptr || standard == nullptr || cipher == nullptr || context == nullptr ||
      EVP_CipherInit_ex2(context.get(), cipher.get(), kKey.data(), nullptr, decrypt ? 0 : 1,
                         nullptr) != 1) {
    state.SkipWithError("OpenSSL's DES-ECB is not available");
    return;
  }
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  const Bytes& in = OneMiB();
  Bytes out(in.size());
  const auto run = [&] {
    int written = 0;
    return EVP_CipherUpdate(context.get(), out.data(), &written, in.data(),
                            static_cast<int>(in.size())) == 1 &&
           static_cast<std::size_t>(written) == in.size();
  };

  // Both sides must do the same work: OpenSSL's bytes are ours.
  Bytes ours(in.size());
  (decrypt ? des::DecryptBlocks : des::EncryptBlocks)(BulkKey(), in, ours);
  if (!run() || out != ours) {
    state.SkipWithError("OpenSSL's DES-ECB and the bulk engine disagree");
    return;
  }
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void OneThread(benchmark::State& state, des::BulkCrypt crypt, std::string_view variant) {
  const des::BulkKey key = BulkKey();
  const Bytes& in = OneMiB();
  Bytes out(in.size());
  for (auto _ : state) {
    crypt(key, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  if (const des_bench::SliceWord* word = des_bench::SliceWordOf(variant)) {
    state.counters["logic_ops_per_block"] =
        static_cast<double>(des_bench::RoundLogicOpsPerBatch(word->and_not_in_one)) /
        word->blocks_per_word;
  }
}

// One part of a bitsliced enciphering call alone, over the same 1 MiB as the whole call.
void OnePart(benchmark::State& state, des::BulkPart part, des::bitslice::Part which) {
  const des::BulkKey key = BulkKey();
  const Bytes& in = OneMiB();
  Bytes out(in.size());
  for (auto _ : state) {
    part(which, key, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

constexpr std::uint64_t kOperations = std::uint64_t{1} << 24;

using Clock = std::chrono::steady_clock;

// The seconds that run takes, which returns how many operations it ran; that count goes to done.
template <class Run>
double SecondsOf(Run run, std::uint64_t& done) {
  const auto start = Clock::now();
  done = run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Additions that wait for each other: the core's cycles a second, from the fastest of the
// iterations (counter cycles_per_second), so that one slowed by other work does not count.
void CoreClock(benchmark::State& state) {
  double fastest = std::numeric_limits<double>::infinity();
  std::uint64_t added = 0;
  for (auto _ : state) {
    fastest = std::min(fastest,
                       SecondsOf([] { return des_bench::RunDependentAdds(kOperations); }, added));
  }
  state.counters["cycles_per_second"] = static_cast<double>(added) / fastest;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * added));
}

// The logic operations a cycle that the core runs on a bitsliced variant's words with the
// given independent chains (counter logic_ops_per_cycle). Each iteration times the logic kernel
// between two runs of the dependent additions, so that all three see about the same clock; the
// median over the iterations counts, so that neither a run slowed by other work nor a change of
// the clock between runs moves it.
void WordLogic(benchmark::State& state, std::string_view variant, int chains) {
  std::vector<double> per_cycle;
  std::uint64_t operations = 0, added = 0;
  for (auto _ : state) {
    const auto adds = [] { return des_bench::RunDependentAdds(kOperations); };
    const double before = SecondsOf(adds, added);
    const double logic =
        SecondsOf([&] { return des_bench::RunLogicOps(variant, chains, kOperations); }, operations);
    const double after = SecondsOf(adds, added);
    if (operations == 0) {
      state.SkipWithError("no logic kernel for this variant in this build");
      return;
    }
    const double cycles = static_cast<double>(added) * logic / ((before + after) / 2);
    per_cycle.push_back(static_cast<double>(operations) / cycles);
  }
  std::nth_element(per_cycle.begin(), per_cycle.begin() + per_cycle.size() / 2, per_cycle.end());
  state.counters["logic_ops_per_cycle"] = per_cycle[per_cycle.size() / 2];
  state.counters["chains"] = chains;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * operations));
}

Bytes& AllCoresBuffer() {
  static Bytes bytes = RandomBytes(kAllCoresBytes);
  return bytes;
}

// The buffer in place on every core: each thread takes the next 1 MiB piece until none is
// left, so that a core slowed by other work holds up no one.
void AllCores(benchmark::State& state, des::BulkCrypt crypt) {
  const des::BulkKey key = BulkKey();
  const std::span<std::uint8_t> buffer(AllCoresBuffer());
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t at; (at = next.fetch_add(kMiB)) < buffer.size();) {
        const auto piece = buffer.subspan(at, std::min(kMiB, buffer.size() - at));
        crypt(key, piece, piece);
      }
    };
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  }
  state.counters["threads"] = threads;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void MemcpyOneThread(benchmark::State& state) {
  const Bytes& source = AllCoresBuffer();
  Bytes target(source.size(), 1);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void RegisterAll() {
  benchmark::RegisterBenchmark("DesEcbOpenSSL/encrypt", OpenSslDesEcb, false);
  benchmark::RegisterBenchmark("DesEcbOpenSSL/decrypt", OpenSslDesEcb, true);
  // The calls that whole files go through, with the variant they chose.
  benchmark::RegisterBenchmark("DesBulk/encrypt", OneThread, des::EncryptBlocks,
                               des::BulkVariantName());
  benchmark::RegisterBenchmark("DesBulk/decrypt", OneThread, des::DecryptBlocks,
                               des::BulkVariantName());
  for (const des::BulkVariant& variant : des::BulkVariants()) {
    if (!variant.supported()) continue;
    const std::string name = "DesBulkVariant/" + std::string(variant.name);
    benchmark::RegisterBenchmark((name + "/encrypt").c_str(), OneThread, variant.encrypt,
                                 variant.name);
    benchmark::RegisterBenchmark((name + "/decrypt").c_str(), OneThread, variant.decrypt,
                                 variant.name);
    if (variant.part != nullptr) {
      const std::pair<const char*, des::bitslice::Part> parts[] = {
          {"loads-stores", des::bitslice::Part::kLoadsStores},
          {"transpose-in", des::bitslice::Part::kTransposeIn},
          {"rounds", des::bitslice::Part::kRounds},
          {"transpose-out", des::bitslice::Part::kTransposeOut},
      };
      for (const auto& [part_name, which] : parts) {
        benchmark::RegisterBenchmark(
            ("DesPart/" + std::string(variant.name) + "/" + part_name).c_str(), OnePart,
            variant.part, which);
      }
    }
    for (const int chains : des_bench::LogicChainsOf(variant.name)) {
      benchmark::RegisterBenchmark(
          ("DesWordLogic/" + std::string(variant.name) + "/chains:" + std::to_string(chains))
              .c_str(),
          WordLogic, variant.name, chains);
    }
  }
  benchmark::RegisterBenchmark("CoreClock", CoreClock);
  benchmark::RegisterBenchmark("DesBulkAllCores/encrypt", AllCores, des::EncryptBlocks)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DesBulkAllCores/decrypt", AllCores, des::DecryptBlocks)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Memcpy/256MiB", MemcpyOneThread)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::AddCustomContext("des bulk variant", std::string(des::BulkVariantName()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
