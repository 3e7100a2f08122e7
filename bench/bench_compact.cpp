// The compact encoder over songs of the most frames a header can describe:
// the example tune (phrases that recur, as in real songs) and frames of
// random changes (almost nothing recurs), one page and 16 KiB pages. Each
// run includes the playback check compactSong makes before it returns.
#include "compact.h"
#include "song_builder.h"
#include "song_layout.h"

#include <benchmark/benchmark.h>

namespace {

std::vector<std::uint8_t> randomSong() {
  vornal::SongPlan plan;
  plan.loopFrame = 300;
  std::uint32_t state = 12345;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return std::uint8_t(state >> 11);
  };
  std::array<std::uint8_t, 16> frame{};
  for (std::uint32_t f = 0; f < 65535; ++f) {
    for (int k = 0; k < 3; ++k)
      frame[next() % 14] = next();
    plan.frames.push_back(frame);
  }
  return vornal::buildSong(plan);
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& song) {
  const vornal::LayoutResult layout = vornal::walkLayout(song);
  const std::uint32_t page = std::uint32_t(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const vornal::CompactResult c = vornal::compactSong(song, layout.view, page);
    if (!c.ok) {
      state.SkipWithError(c.error.c_str());
      return;
    }
    bytes = c.bytes.size();
  }
  state.counters["frames"] = layout.view.numFrames;
  state.counters["bytes"] = double(bytes);
}

void BM_CompactExampleTune(benchmark::State& state) {
  static const auto song = vornal::buildSong(vornal::exampleTune(65535, 300));
  run(state, song);
}
BENCHMARK(BM_CompactExampleTune)->Arg(0)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_CompactRandomChanges(benchmark::State& state) {
  static const auto song = randomSong();
  run(state, song);
}
BENCHMARK(BM_CompactRandomChanges)->Arg(0)->Arg(16384)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
