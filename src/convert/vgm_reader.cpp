// VGM register logs of the AY-3-8910 family, read into frames at a chosen
// rate in one pass over the command stream. Frames are made as the sample
// position crosses their boundaries, so a song of more frames than a packed
// song holds is refused before they would be made.
#include "ym_song.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vornal {
namespace {

constexpr std::uint64_t kSamplesPerSecond = 44100;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::string hexByte(std::uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

ReadResult fail(std::string why) {
  ReadResult r;
  r.error = std::move(why);
  return r;
}

// Operand bytes of each command. The end, the data block and bytes that
// are no command are told apart by these marks.
constexpr std::uint8_t kNoCommand = 0xFF, kEndCommand = 0xFE, kDataBlock = 0xFD;

struct CommandLengths {
  std::uint8_t operands[256];
};

constexpr CommandLengths makeCommandLengths(bool before161) {
  CommandLengths t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t n = kNoCommand;
    if (c >= 0x30 && c <= 0x3F)
      n = 1;
    else if (c >= 0x40 && c <= 0x4E)
      n = before161 ? 1 : 2;
    else if (c == 0x4F || c == 0x50)
      n = 1;
    else if (c >= 0x51 && c <= 0x5F)
      n = 2;
    else if (c == 0x61)
      n = 2;
    else if (c == 0x62 || c == 0x63)
      n = 0;
    else if (c == 0x66)
      n = kEndCommand;
    else if (c == 0x67)
      n = kDataBlock;
    else if (c == 0x68)
      n = 11;
    else if (c >= 0x70 && c <= 0x8F)
      n = 0;
    else if (c == 0x90 || c == 0x91 || c == 0x95)
      n = 4;
    else if (c == 0x92)
      n = 5;
    else if (c == 0x93)
      n = 10;
    else if (c == 0x94)
      n = 1;
    else if (c >= 0xA0 && c <= 0xBF)
      n = 2;
    else if (c >= 0xC0 && c <= 0xDF)
      n = 3;
    else if (c >= 0xE0)
      n = 4;
    t.operands[c] = n;
  }
  return t;
}

constexpr CommandLengths kLengthsBefore161 = makeCommandLengths(true);
constexpr CommandLengths kLengths = makeCommandLengths(false);

// Samples each wait command adds; 0 for every other command.
struct WaitTable {
  std::uint16_t samples[256];
};

constexpr WaitTable makeWaits() {
  WaitTable t{};
  t.samples[0x62] = 735;
  t.samples[0x63] = 882;
  for (int c = 0x70; c <= 0x7F; ++c)
    t.samples[c] = std::uint16_t((c & 15) + 1);
  for (int c = 0x80; c <= 0x8F; ++c)
    t.samples[c] = std::uint16_t(c & 15);
  return t;
}

constexpr WaitTable kWaits = makeWaits();

// No frame number past this is ever needed exactly: any larger one already
// means too many frames.
constexpr std::uint64_t kFrameCap = std::uint64_t(1) << 40;

// ⌊s × rate / 44100⌋, capped at kFrameCap; `exact` tells whether the
// division left no remainder. Split so that no product overflows.
std::uint64_t frameOf(std::uint64_t s, std::uint32_t rate, bool* exact = nullptr) {
  const std::uint64_t q = s / kSamplesPerSecond, r = s % kSamplesPerSecond;
  const std::uint64_t part = r * rate; // < 44100 × 2^32
  if (exact) *exact = part % kSamplesPerSecond == 0;
  if (q > kFrameCap / rate) return kFrameCap; // then q × rate > kFrameCap
  const std::uint64_t whole = q * rate;       // <= kFrameCap
  const std::uint64_t f = whole + part / kSamplesPerSecond;
  return f < kFrameCap ? f : kFrameCap;
}

// The first sample position of frame k (k well below kFrameCap).
std::uint64_t firstSampleOf(std::uint64_t k, std::uint32_t rate) {
  return (k * kSamplesPerSecond + rate - 1) / rate;
}

// Frames are written out as the sample position crosses into a later one;
// what the walk keeps apart from its hot loop.
struct FrameSink {
  std::vector<std::uint8_t> frames;
  std::uint64_t frame = 0; // the frame the writes go to now
  std::uint32_t rate = 0;
  bool tooMany = false;
};

// Writes frames `sink.frame` to upTo - 1 (the first with this frame's
// envelope write, if any; the rest with none) and returns the first sample
// position of frame upTo + 1. Past the frame limit nothing more is made.
std::uint64_t closeFrames(FrameSink& sink, std::uint8_t* regs, bool envWritten,
                          std::uint64_t upTo) {
  if (upTo > kMaxOutputFrames) {
    sink.tooMany = true;
    return UINT64_MAX; // only the end position is wanted from now on
  }
  regs[13] = envWritten ? regs[13] & 15 : 0xFF;
  for (std::uint64_t k = sink.frame; k < upTo; ++k) {
    sink.frames.insert(sink.frames.end(), regs, regs + kNumRegs);
    regs[13] = 0xFF;
  }
  sink.frame = upTo;
  return firstSampleOf(upTo + 1, sink.rate);
}

enum class Stop { End, CutShort, Unknown, BadDataBlock, LoopMissed };

struct Walk {
  Stop stop = Stop::End;
  const std::uint8_t* at = nullptr; // the command it stopped at
  std::uint64_t loopSample = 0;
  std::uint64_t frameCount = 0; // past kMaxOutputFrames: no frames made
  FrameSink sink;
};

// One pass over the commands from `p` to `stop`. Only `regs` leaves the
// hot loop (to closeFrames), so the position and the sample count stay in
// registers.
Walk walkCommands(const std::uint8_t* p, const std::uint8_t* const stop, const std::uint8_t* loopAt,
                  const CommandLengths& lengths, std::uint8_t chipBit, std::uint32_t rate) {
  Walk walk;
  FrameSink& sink = walk.sink;
  sink.rate = rate;
  std::uint8_t regs[kNumRegs] = {};
  bool envWritten = false;
  std::uint64_t s = 0;
  std::uint64_t next = firstSampleOf(1, rate);
  // The walk leaves its fast path at `mark`: at the loop offset, to note
  // where it is, and two bytes before the end, from where a write or a
  // long wait may not fit.
  const std::uint8_t* const nearEnd = stop - p >= 2 ? stop - 2 : p;
  const std::uint8_t* mark = loopAt && loopAt < nearEnd ? loopAt : nearEnd;
  bool loopPending = loopAt != nullptr;
  auto halt = [&](Stop why, const std::uint8_t* where) {
    walk.stop = why;
    walk.at = where;
    return std::move(walk);
  };

  for (;;) {
    if (p >= mark) {
      if (loopPending && p >= loopAt) {
        if (p != loopAt) return halt(Stop::LoopMissed, p);
        walk.loopSample = s;
        loopPending = false;
      }
      mark = loopPending && loopAt < nearEnd ? loopAt : nearEnd;
      if (p >= stop) return halt(Stop::CutShort, p);
      if ((*p == 0xA0 || *p == 0x61) && stop - p < 3) return halt(Stop::CutShort, p);
    }
    const std::uint8_t c = *p;
    if (c == 0xA0) {
      // The other chip's writes and registers 14 and up end at 14 or more.
      const std::uint8_t reg = p[1] ^ chipBit;
      if (reg < 14) {
        regs[reg] = p[2];
        envWritten |= reg == 13;
      }
      p += 3;
      continue;
    }
    std::uint32_t wait = kWaits.samples[c];
    if (wait != 0) {
      ++p;
    } else if (c == 0x61) {
      wait = p[1] | p[2] << 8;
      p += 3;
    } else {
      const std::uint8_t n = lengths.operands[c];
      if (n == kEndCommand) break;
      if (n == kNoCommand) return halt(Stop::Unknown, p);
      std::uint64_t length = 1 + std::uint64_t(n);
      if (n == kDataBlock) {
        if (stop - p < 7) return halt(Stop::CutShort, p);
        if (p[1] != 0x66) return halt(Stop::BadDataBlock, p);
        // Bit 31 of the size marks the second chip's data.
        length = 7 + std::uint64_t(le32(p + 3) & 0x7FFFFFFF);
      }
      if (std::uint64_t(stop - p) < length) return halt(Stop::CutShort, p);
      p += length;
      continue;
    }
    s += wait;
    if (s >= next) {
      next = closeFrames(sink, regs, envWritten, frameOf(s, rate));
      envWritten = false;
    }
  }
  if (loopPending) return halt(Stop::LoopMissed, loopAt);

  // The end: n frames, a write at frame n belonging to frame n - 1.
  bool exact = false;
  const std::uint64_t last = frameOf(s, rate, &exact);
  const std::uint64_t n = s == 0 ? 1 : exact ? last : last + 1;
  walk.frameCount = n;
  if (sink.tooMany || n > kMaxOutputFrames) {
    walk.frameCount = std::max<std::uint64_t>(n, kMaxOutputFrames + 1);
  } else if (sink.frame < n) {
    closeFrames(sink, regs, envWritten, n);
  } else {
    // The writes at the very end: into the last frame.
    std::uint8_t* lastFrame = sink.frames.data() + (n - 1) * kNumRegs;
    const std::uint8_t env = envWritten ? regs[13] & 15 : lastFrame[13];
    std::memcpy(lastFrame, regs, 13);
    lastFrame[13] = env;
  }
  walk.at = p;
  return walk;
}

// GD3 text: each code point outside printable ASCII becomes '?', a
// surrogate pair being one code point.
std::string asciiOf(const std::uint8_t* p, std::size_t units) {
  std::string s;
  s.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const unsigned u = p[2 * i] | p[2 * i + 1] << 8;
    if (u >= 0x20 && u <= 0x7E) {
      s += char(u);
      continue;
    }
    s += '?';
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const unsigned next = p[2 * i + 2] | p[2 * i + 3] << 8;
      if (next >= 0xDC00 && next < 0xE000) ++i;
    }
  }
  return s;
}

// The eleven strings of the GD3 tag at `at`, which must lie wholly in
// front of `end`: a tag the header points at but that is not there or not
// whole is damage, not a song without text.
ReadResult readGd3(const std::uint8_t* data, std::uint64_t at, std::uint64_t end,
                   std::string (&text)[11]) {
  const std::string where = "VGM GD3 tag at offset " + std::to_string(at);
  if (at + 12 > end) return fail(where + " lies past the end of the file");
  if (std::memcmp(data + at, "Gd3 ", 4) != 0) return fail(where + " does not start with \"Gd3 \"");
  const std::uint64_t length = le32(data + at + 8);
  if (length > end - at - 12) return fail(where + " runs past the end of the file");
  const std::uint8_t* p = data + at + 12;
  std::size_t left = std::size_t(length) / 2; // UTF-16 units
  for (std::string& s : text) {
    std::size_t units = 0;
    while (units < left && (p[2 * units] | p[2 * units + 1]) != 0)
      ++units;
    if (units == left) return fail(where + " holds fewer than 11 strings");
    s = asciiOf(p, units);
    p += 2 * (units + 1);
    left -= units + 1;
  }
  ReadResult r;
  r.ok = true;
  return r;
}

} // namespace

ReadResult readVgm(Bytes data, const VgmOptions& options, YmSong& song) {
  song = YmSong{};
  const std::uint8_t* const d = data.data();
  const std::uint64_t size = data.size();
  if (size < 4 || std::memcmp(d, "Vgm ", 4) != 0) return fail("not a VGM file");
  // Each command byte adds at most 21845 samples (0x61 with its two
  // operands), so below this size the sample position fits in 64 bits.
  if (size > std::uint64_t(1) << 46) return fail("the VGM file is too large");
  if (size < 0x0C) return fail("VGM header cut short");

  // Where the commands start, and so which header fields there are.
  const std::uint32_t version = le32(d + 8);
  std::uint64_t dataAt = 0x40;
  if (version >= 0x150) {
    if (size < 0x38) return fail("VGM header cut short");
    const std::uint32_t rel = le32(d + 0x34);
    if (rel != 0) dataAt = 0x34 + std::uint64_t(rel);
    if (dataAt < 0x38)
      return fail("VGM data offset " + std::to_string(dataAt) + " lies inside the header");
  }
  if (dataAt > size) return fail("VGM header cut short");
  auto field = [&](std::uint64_t at) -> std::uint32_t {
    return at + 4 <= dataAt ? le32(d + at) : 0;
  };
  auto byteField = [&](std::uint64_t at) -> std::uint8_t { return at < dataAt ? d[at] : 0; };

  // The end-of-file field, when given, must fit the file. Bytes after the
  // end it gives are not part of the song.
  std::uint64_t end = size;
  if (const std::uint32_t eof = field(0x04); eof != 0) {
    end = 4 + std::uint64_t(eof);
    if (end > size)
      return fail("VGM file cut short: its header gives " + std::to_string(end) +
                  " bytes, the file has " + std::to_string(size));
    if (end < dataAt)
      return fail("VGM end-of-file offset " + std::to_string(end) + " lies in front of the data");
  }

  const std::uint32_t ayField = version >= 0x151 ? field(0x74) : 0;
  std::uint32_t clock = ayField & 0x3FFFFFFF;
  if (clock == 0) return fail("the VGM file has no AY-3-8910/YM2149 chip");
  const bool dual = (ayField >> 30) & 1;
  if (version >= 0x151) {
    const std::uint8_t type = byteField(0x78), flags = byteField(0x79);
    if (type >= 0x10 && type <= 0x13 && (flags & 0x10)) clock /= 2;
  }
  if (clock == 0) return fail("the VGM file's AY chip clock is 0");
  if (options.chip != 1 && options.chip != 2) return fail("--chip must be 1 or 2");
  if (options.chip == 2 && !dual) return fail("--chip 2: this VGM has one AY chip");

  std::uint32_t rate = options.rate;
  if (rate == 0) {
    const std::uint32_t header = field(0x24);
    rate = header == 50 || header == 60 ? header : 50;
  }

  const std::uint8_t* loopAt = nullptr;
  if (const std::uint32_t rel = field(0x1C); rel != 0) {
    const std::uint64_t at = 0x1C + std::uint64_t(rel);
    if (at < dataAt || at >= end)
      return fail("VGM loop offset " + std::to_string(at) + " is not at a command");
    loopAt = d + at;
  }

  Walk walk =
      walkCommands(d + dataAt, d + end, loopAt, version < 0x161 ? kLengthsBefore161 : kLengths,
                   options.chip == 2 ? 0x80 : 0, rate);
  const std::string at = std::to_string(walk.at - d);
  switch (walk.stop) {
  case Stop::End:
    break;
  case Stop::CutShort:
    return fail("VGM command stream cut short at offset " + at);
  case Stop::Unknown:
    return fail("VGM command stream holds an unknown command " + hexByte(*walk.at) + " at offset " +
                at);
  case Stop::BadDataBlock:
    return fail("VGM data block at offset " + at + " lacks its 0x66 mark");
  case Stop::LoopMissed:
    return fail("VGM loop offset " + std::to_string(loopAt - d) + " is not at a command");
  }
  const std::uint64_t n = walk.frameCount;
  if (n > kMaxOutputFrames) {
    const std::string count =
        n >= kFrameCap ? "more than " + std::to_string(kFrameCap) : std::to_string(n);
    return fail("the VGM song makes " + count + " frames at " + std::to_string(rate) +
                " Hz, more than the " + std::to_string(kMaxOutputFrames) + " a song can hold");
  }
  std::vector<std::uint8_t> frames = std::move(walk.sink.frames);

  std::uint64_t loopFrame = loopAt ? frameOf(walk.loopSample, rate) : 0;
  if (loopFrame == n) loopFrame = n - 1;

  std::string text[11];
  if (const std::uint32_t rel = field(0x14); rel != 0) {
    const ReadResult gd3 = readGd3(d, 0x14 + std::uint64_t(rel), end, text);
    if (!gd3.ok) return gd3;
  }

  song.frames = std::move(frames);
  song.form = "VGM";
  song.interleaved = true;
  song.clock = clock;
  song.hasClock = true;
  song.rate = rate;
  song.loopFrame = std::uint32_t(loopFrame);
  song.strings[0] = text[0];
  song.strings[1] = text[6];
  song.strings[2] = text[2];
  if (!text[2].empty() && !text[4].empty()) song.strings[2] += " / ";
  song.strings[2] += text[4];
  ReadResult r;
  r.ok = true;
  return r;
}

} // namespace vornal
