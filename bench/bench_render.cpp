// Render speed of the chip model against real time, on one core: seconds
// of audio made per second of work ("x_realtime"). The example tune as
// vornal-wav plays it (44100 Hz stereo, converted, packed and decoded), and
// a song that keeps every generator busy: noise at its fastest, a fast
// envelope and three high tones, all heard.
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "song_render.h"

#include <benchmark/benchmark.h>

namespace {

std::vector<std::uint8_t> packed(const vornal::SongPlan& plan) {
  const std::vector<std::uint8_t> song = vornal::buildSong(plan);
  return vornal::packSong(song, vornal::walkLayout(song).view);
}

vornal::SongPlan busySong() {
  vornal::SongPlan plan;
  for (int f = 0; f < 500; ++f) {
    std::array<std::uint8_t, 16> r{};
    for (int ch = 0; ch < 3; ++ch)
      r[std::size_t(2 * ch)] = std::uint8_t(20 + 7 * ch + f % 13); // 4-6 kHz tones
    r[6] = 1;                                                       // noise every 16 cycles
    r[7] = 0x00;                                                    // tones and noise on
    r[8] = 0x10;                                                    // A follows the envelope
    r[9] = 15;
    r[10] = 12;
    r[11] = 3; // a 2.6 kHz envelope saw
    r[13] = f == 0 ? 8 : 0xFF;
    plan.frames.push_back(r);
  }
  plan.loopFrame = 1;
  return plan;
}

void renderSong(benchmark::State& state, const std::vector<std::uint8_t>& song) {
  vornal::SongClock info;
  std::string error;
  if (!vornal::inspectSong(song, vornal::SongKind::Packed, info, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const vornal::RenderOptions options; // 44100 Hz, stereo ABC, YM2149
  const double seconds = 60;
  const std::uint64_t samples = std::uint64_t(seconds * options.sampleRate);
  std::vector<std::uint8_t> chunk(8192 * 4);
  for (auto _ : state) {
    vornal::SongRender r;
    vornal::startRender(r, song, vornal::SongKind::Packed, info, options, samples);
    std::uint64_t done = 0;
    while (done < samples) {
      const std::size_t n = vornal::renderPcm16(r, chunk.data(), 8192);
      if (n == 0) break;
      done += n;
    }
    benchmark::DoNotOptimize(chunk.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderExampleTune(benchmark::State& state) {
  static const std::vector<std::uint8_t> song = packed(vornal::exampleTune(3000, 300));
  renderSong(state, song);
}
BENCHMARK(BM_RenderExampleTune)->Unit(benchmark::kMillisecond);

void BM_RenderBusySong(benchmark::State& state) {
  static const std::vector<std::uint8_t> song = packed(busySong());
  renderSong(state, song);
}
BENCHMARK(BM_RenderBusySong)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
