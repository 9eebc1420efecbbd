// SPDX-License-Identifier: MIT
// Throughput of DecodeSendLine and RenderReceivedBlock on 64 KiB blocks. Each row reports
// bytes of input per second and vs_memcpy: its speed divided by that of memcpy copying the
// same block, measured in the same run (1.0 would be as fast as memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Codec.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlockSize = 64 * 1024;

std::string RandomBytes() {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string block(kBlockSize, '\0');
  for (char& c : block) c = static_cast<char>(byte(rng));
  return block;
}

// Printable ASCII (backslashes included) in lines of 20 to 100 characters, each ending in LF.
std::string PrintableText() {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  std::uniform_int_distribution<int> line_length(20, 100);
  std::string block;
  while (block.size() < kBlockSize) {
    for (int n = line_length(rng); n > 0; --n) block += static_cast<char>(printable(rng));
    block += '\n';
  }
  block.resize(kBlockSize - 1);
  block += '\n';
  return block;
}

const std::string& Block(const std::string& kind) {
  static const std::string random = RandomBytes();
  static const std::string text = PrintableText();
  static const std::string zeros(kBlockSize, '\0');
  if (kind == "random") return random;
  if (kind == "text") return text;
  return zeros;
}

// Best time of one memcpy of the block, over several rounds of many copies.
double MemcpySeconds(const std::string& block) {
  std::vector<char> copy(block.size());
  double best = 1e9;
  for (int round = 0; round < 8; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < 64; ++i) {
      std::memcpy(copy.data(), block.data(), block.size());
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> spent = Clock::now() - start;
    best = std::min(best, spent.count() / 64);
  }
  return best;
}

// Runs work once per iteration and reports throughput and the ratio to memcpy.
template <typename Work>
void Measure(benchmark::State& state, const std::string& block, Work work) {
  const double memcpy_seconds = MemcpySeconds(block);
  const auto start = Clock::now();
  for (auto _ : state) work();
  const std::chrono::duration<double> spent = Clock::now() - start;
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
  state.counters["vs_memcpy"] = memcpy_seconds / (spent.count() / iterations);
}

void BenchMemcpy(benchmark::State& state, const std::string& block) {
  std::vector<char> copy(block.size());
  Measure(state, block, [&] {
    std::memcpy(copy.data(), block.data(), block.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  });
}

void BenchDecode(benchmark::State& state, const std::string& block) {
  Measure(state, block, [&] { benchmark::DoNotOptimize(codec::DecodeSendLine(block)); });
}

void BenchRender(benchmark::State& state, const std::string& block, codec::DisplayMode mode) {
  Measure(state, block, [&] { benchmark::DoNotOptimize(codec::RenderReceivedBlock(block, mode)); });
}

// The rendering pass alone, into a buffer allocated once as the caller would hold it.
void BenchRenderInto(benchmark::State& state, const std::string& block, codec::DisplayMode mode) {
  std::vector<char> text(4 * block.size() + 1);
  Measure(state, block, [&] {
    benchmark::DoNotOptimize(codec::RenderReceivedBlockInto(block, mode, text.data()));
    benchmark::ClobberMemory();
  });
}

void RegisterAll() {
  const std::pair<const char*, codec::DisplayMode> modes[] = {
      {"Text", codec::DisplayMode::Text},
      {"Bin", codec::DisplayMode::Bin},
      {"Normal", codec::DisplayMode::Normal}};
  for (const std::string kind : {"random", "text", "zeros"}) {
    const std::string& block = Block(kind);
    benchmark::RegisterBenchmark(("memcpy/" + kind).c_str(), BenchMemcpy, block);
    benchmark::RegisterBenchmark(("Decode/" + kind).c_str(), BenchDecode, block);
    for (const auto& [name, mode] : modes) {
      benchmark::RegisterBenchmark(("Render/" + std::string(name) + "/" + kind).c_str(),
                                   BenchRender, block, mode);
      benchmark::RegisterBenchmark(("RenderInto/" + std::string(name) + "/" + kind).c_str(),
                                   BenchRenderInto, block, mode);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
