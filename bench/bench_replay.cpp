// Decoding speed of the replay decoder on the host, in frames per second,
// over the largest song a header can describe; the frame pass that made it
// runs beside it as the reference.
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "vornal/replay.h"

#include <benchmark/benchmark.h>

namespace {

struct Packed {
  std::vector<std::uint8_t> song, packed;
  vornal::RegView view;
};

const Packed& largest() {
  static const Packed p = [] {
    Packed p;
    p.song = vornal::buildSong(vornal::exampleTune(65535, 300));
    p.view = vornal::walkLayout(p.song).view;
    p.packed = vornal::packSong(p.song, p.view);
    return p;
  }();
  return p;
}

void BM_ReplayNext(benchmark::State& state) {
  const Packed& p = largest();
  std::uint8_t regs[16] = {0};
  for (auto _ : state) {
    vornal_replay r;
    vornal_replay_open(&r, p.packed.data(), p.packed.size());
    for (std::uint32_t f = 0; f < r.numFrames; ++f)
      if (vornal_replay_next(&r, regs) <= 0) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(regs);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * p.view.numFrames);
}
BENCHMARK(BM_ReplayNext)->Unit(benchmark::kMillisecond);

void BM_StreamPush(benchmark::State& state) {
  const Packed& p = largest();
  const std::uint8_t* stream = p.packed.data() + p.view.ymRegStream;
  const std::size_t size = p.packed.size() - p.view.ymRegStream;
  for (auto _ : state) {
    vornal_stream s;
    vornal_stream_start(&s);
    std::size_t pos = 0, used = 0;
    while (pos < size) {
      vornal_stream_push(&s, stream + pos, size - pos, &used);
      pos += used;
    }
    benchmark::DoNotOptimize(s.regs);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * p.view.numFrames);
}
BENCHMARK(BM_StreamPush)->Unit(benchmark::kMillisecond);

void BM_PackFramesReference(benchmark::State& state) {
  const Packed& p = largest();
  std::uint8_t chunk[64 * 1024];
  for (auto _ : state) {
    vornal::FramePass pass = vornal::startFramePass();
    while (pass.currFrame < p.view.numFrames)
      vornal::packFrames(pass, p.song, p.view, p.view.numFrames, chunk, sizeof chunk);
    benchmark::DoNotOptimize(chunk);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * p.view.numFrames);
}
BENCHMARK(BM_PackFramesReference)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
