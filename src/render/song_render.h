// A packed or compact song played through the chip model: the frames come
// from the replay decoder and reach the chip under the chip rule, and the
// samples come out in pieces of any size, so a long render needs no more
// memory than a short one. Pure: bytes in, samples out.
#pragma once

#include "chip_model.h"
#include "vornal/replay.h"
#include "vornal_types.h"

#include <array>
#include <string>

namespace vornal {

struct RenderOptions {
  ChipType chip = ChipType::Ym2149;
  StereoMode stereo = StereoMode::Abc;
  std::uint32_t sampleRate = 44100;
  bool dcBlock = true; // off only to look at the chip's own levels
};

// Output rates taken, and the chip clocks.
constexpr std::uint32_t kMinSampleRate = 8000;
constexpr std::uint32_t kMaxSampleRate = 192000;
constexpr std::uint32_t kMaxClock = 8000000;
// A song without a clock is an Atari ST song; without a rate, a 50 Hz one.
constexpr std::uint32_t kDefaultClock = 2000000;
constexpr std::uint32_t kDefaultRate = 50;

// What the song says of itself.
struct SongClock {
  std::uint32_t clock = kDefaultClock; // header bytes 22-25 of a YM5!/YM6! song
  std::uint32_t rate = kDefaultRate;   // header bytes 26-27
  std::uint32_t numFrames = 0;
  std::uint32_t restartFrame = 0; // where the song goes on after its last frame
};

enum class SongKind { Packed, Compact };

// Reads the header and checks the whole song with the decoder, so that a
// render never stops half-way. False with `error` set for a damaged song or
// a clock the model does not run at.
bool inspectSong(Bytes song, SongKind kind, SongClock& info, std::string& error);

// True when `song` is a whole packed song: the decoder plays every frame and
// ends exactly at its last byte. A YM song's register data almost never
// does.
bool isPackedSong(Bytes song);

// Samples for `frames` frames at the song's rate (rounded down).
std::uint64_t samplesForFrames(const SongClock& info, std::uint64_t frames,
                               std::uint32_t sampleRate);

struct SongRender {
  SongKind kind = SongKind::Packed;
  vornal_replay packed{};
  vornal_compact compact{};
  std::uint8_t regs[16] = {};
  SongClock info;
  ChipModel chip;
  Synth synth;
  std::uint64_t frame = 0;   // frames decoded
  std::uint64_t frames = 0;  // frames to play
  std::uint64_t samples = 0; // samples to give
  std::uint64_t given = 0;   // samples given
  std::size_t readyAt = 0;   // first sample of synth.ready not yet given
  bool songEnded = false;    // a song of no frames
  int error = 0;             // a decoder error code, which inspectSong rules out
};

// Starts the render of `samples` samples: the song from its first frame,
// looping as a player does. The song must have passed inspectSong and must
// stay in memory.
void startRender(SongRender& r, Bytes song, SongKind kind, const SongClock& info,
                 const RenderOptions& options, std::uint64_t samples);

int outputChannels(const RenderOptions& options);

// Gives up to `count` samples (count x channels values, interleaved), full
// scale 1. Returns how many it gave: fewer only at the end.
std::size_t renderFloat(SongRender& r, float* out, std::size_t count);

// The same as 16-bit little-endian PCM bytes (count x channels x 2).
std::size_t renderPcm16(SongRender& r, std::uint8_t* out, std::size_t count);

// The 44-byte header of a 16-bit PCM WAV file of `samples` samples.
std::array<std::uint8_t, 44> wavHeader(std::uint32_t sampleRate, int channels,
                                       std::uint64_t samples);

// The largest sample count a WAV file's 32-bit sizes can hold.
std::uint64_t maxWavSamples(int channels);

} // namespace vornal
