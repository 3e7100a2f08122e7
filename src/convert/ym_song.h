// The converter's core: songs of every form read into frames in memory,
// the frame steps, and the interleaved song written back. Bytes in, a song
// or a reason out; no I/O.
#pragma once

#include "unwrap.h"
#include "vornal_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vornal {

// A packed song holds at most this many frames (its counts are 16-bit).
constexpr std::uint32_t kMaxOutputFrames = 65535;

// A song as the frame steps see it.
struct YmSong {
  std::string form;                 // "YM2!", "YM3!", "YM3b", "YM4!", "YM5!", "YM6!", "VGM"
  bool interleaved = true;          // how the source stored its frames
  std::vector<std::uint8_t> frames; // 16 registers per frame, frame after frame
  std::uint32_t attributes = 0;     // of the source (YM4!-YM6!); 0 otherwise
  std::uint32_t numDigiDrums = 0;
  Bytes digiDrums;             // the digidrum blocks as stored: length, bytes, ...
  std::uint32_t clock = 0;     // Hz; 0 when the song has none
  bool hasClock = false;       // false for forms without a clock field
  std::uint32_t rate = 0;      // frames per second; 0 when unknown
  std::uint32_t loopFrame = 0; // may lie at or past the frame count
  // Title, author, comment, each without its terminating NUL.
  std::string strings[3];

  std::uint32_t numFrames() const { return std::uint32_t(frames.size() / kNumRegs); }
};

// Reads a YM song of any form (YM2! to YM6!, interleaved or not). Frames
// beyond kMaxOutputFrames are read; the caller decides what to do.
ReadResult readYm(Bytes data, YmSong& song);

struct VgmOptions {
  std::uint32_t rate = 0; // 0: the header's rate when it is 50 or 60, otherwise 50
  int chip = 1;           // 1 or 2: which chip of a dual pair
  bool chipGiven = false; // `--chip` was on the command line
};

// Reads the AY/YM chip of a VGM file into frames at the chosen rate. Fails
// without allocating the frames when there would be more than
// kMaxOutputFrames of them.
ReadResult readVgm(Bytes data, const VgmOptions& options, YmSong& song);

// The frame steps, in the order a conversion runs them.

// Resamples to `rate` frames per second; counts the register 13 writes
// that were merged away (two in one output frame). Fails when the result
// would exceed kMaxOutputFrames frames.
ReadResult resampleFrames(YmSong& song, std::uint32_t rate, std::uint32_t& mergedWrites);

// Keeps only what the chip itself reads: registers 1, 3, 5 to 0x0F, 6 and
// 8-10 to 0x1F, 14-15 to 0, digidrums dropped.
void stripFrames(YmSong& song);

// Retunes every period from the song's clock to `clock`. `worstCents` is
// the largest pitch error over the tone periods heard (tone on, volume
// not 0), 0 when none is.
void retuneFrames(YmSong& song, std::uint32_t clock, double& worstCents);

// Makes each repeated register 13 write differ from the one before it,
// so that the packer keeps it. Returns the number of repeated writes (a
// write equal to the frame before's), each an envelope restart kept.
std::uint32_t keepEnvelopeRestarts(YmSong& song);

// The interleaved YM5! song (YM6! when the source was YM6!).
std::vector<std::uint8_t> writeYm(const YmSong& song);

} // namespace vornal
