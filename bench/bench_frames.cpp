// Throughput of the frame pass over the largest song a header can describe.
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"

#include <benchmark/benchmark.h>

namespace {

void BM_PackFrames(benchmark::State& state) {
  const auto song = vornal::buildSong(vornal::exampleTune(65535, 300));
  const vornal::LayoutResult layout = vornal::walkLayout(song);
  if (!layout.ok) {
    state.SkipWithError(layout.error.c_str());
    return;
  }
  std::uint8_t chunk[64 * 1024];
  std::size_t total = 0;
  for (auto _ : state) {
    vornal::FramePass pass = vornal::startFramePass();
    while (pass.currFrame < layout.view.numFrames)
      total +=
          vornal::packFrames(pass, song, layout.view, layout.view.numFrames, chunk, sizeof chunk);
    benchmark::DoNotOptimize(chunk);
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 16 * layout.view.numFrames);
}
BENCHMARK(BM_PackFrames)->Unit(benchmark::kMillisecond);

void BM_LoopOffsetField(benchmark::State& state) {
  const auto song = vornal::buildSong(vornal::exampleTune(65535, 65000));
  const vornal::LayoutResult layout = vornal::walkLayout(song);
  for (auto _ : state)
    benchmark::DoNotOptimize(vornal::loopOffsetField(song, layout.view));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 16 * 65000);
}
BENCHMARK(BM_LoopOffsetField)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
