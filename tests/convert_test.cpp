// The converter's core on songs made here: every YM form read, the frame
// steps, the song written, and the songs and options it must refuse.
#include "convert.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace vornal {
namespace {

using namespace vornal::test;
using Frame = std::array<std::uint8_t, 16>;

// A song as a YM file of any form would hold it.
struct Made {
  std::string form = "YM5!";
  bool interleaved = true;
  std::vector<Frame> frames;
  std::uint32_t clock = 2000000;
  std::uint32_t rate = 50;
  std::uint32_t loopFrame = 0;
  std::uint32_t attributes = 0; // besides bit 0
  std::vector<ByteVec> drums;
  std::string strings[3] = {"title", "author", "comment"};
  std::uint32_t framesField = UINT32_MAX; // the frame count written, when not the real one
};

void putBE(ByteVec& out, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(std::uint8_t(value >> shift));
}

ByteVec ymFile(const Made& m) {
  ByteVec out(m.form.begin(), m.form.end());
  const std::uint32_t n = std::uint32_t(m.frames.size());
  const bool headerless = m.form == "YM2!" || m.form == "YM3!" || m.form == "YM3b";
  const int numRegs = headerless ? 14 : 16;
  if (!headerless) {
    const std::string check = "LeOnArD!";
    out.insert(out.end(), check.begin(), check.end());
    putBE(out, m.framesField != UINT32_MAX ? m.framesField : n, 4);
    putBE(out, m.attributes | (m.interleaved ? 1 : 0), 4);
    if (m.form == "YM4!") {
      putBE(out, std::uint32_t(m.drums.size()), 4);
      putBE(out, m.loopFrame, 4);
    } else {
      putBE(out, std::uint32_t(m.drums.size()), 2);
      putBE(out, m.clock, 4);
      putBE(out, m.rate, 2);
      putBE(out, m.loopFrame, 4);
      putBE(out, 0, 2);
    }
    for (const ByteVec& drum : m.drums) {
      putBE(out, std::uint32_t(drum.size()), 4);
      out.insert(out.end(), drum.begin(), drum.end());
    }
    for (const std::string& s : m.strings) {
      out.insert(out.end(), s.begin(), s.end());
      out.push_back(0);
    }
  }
  if (m.interleaved) {
    for (int r = 0; r < numRegs; ++r)
      for (const Frame& f : m.frames)
        out.push_back(f[std::size_t(r)]);
  } else {
    for (const Frame& f : m.frames)
      out.insert(out.end(), f.begin(), f.begin() + numRegs);
  }
  if (m.form == "YM3b") {
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(std::uint8_t(m.loopFrame >> shift));
  } else if (!headerless) {
    out.insert(out.end(), {'E', 'n', 'd', '!'});
  }
  return out;
}

// Frames that use every register, with a register 13 write now and then.
std::vector<Frame> someFrames(std::uint32_t n) {
  std::vector<Frame> frames(n);
  for (std::uint32_t f = 0; f < n; ++f)
    for (int r = 0; r < 16; ++r)
      frames[f][std::size_t(r)] = std::uint8_t(f * 7 + std::uint32_t(r) * 13 + (f >> 3) * r);
  for (std::uint32_t f = 0; f < n; ++f)
    frames[f][13] = f % 5 == 0 ? std::uint8_t(f % 16) : 0xFF;
  return frames;
}

// A converted song read back: header fields and frames.
struct Written {
  std::string form;
  std::uint32_t numFrames = 0, attributes = 0, drums = 0, clock = 0, rate = 0, loopFrame = 0;
  std::vector<Frame> frames;
  std::string strings[3];
  ByteVec drumBytes;
};

Written readBack(const ByteVec& out) {
  Written w;
  const Bytes data(out.data(), out.size());
  EXPECT_GE(out.size(), 38u);
  if (out.size() < 38) return w;
  w.form.assign(out.begin(), out.begin() + 4);
  EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 12), "LeOnArD!");
  readU32BE(data, 12, w.numFrames);
  readU32BE(data, 16, w.attributes);
  readU16BE(data, 20, w.drums);
  readU32BE(data, 22, w.clock);
  readU16BE(data, 26, w.rate);
  readU32BE(data, 28, w.loopFrame);
  const LayoutResult layout = walkLayout(data);
  EXPECT_TRUE(layout.ok) << layout.error;
  if (!layout.ok) return w;
  std::size_t cursor = kHeaderBytes;
  for (std::uint32_t d = 0; d < w.drums; ++d) {
    std::uint32_t length = 0;
    readU32BE(data, cursor, length);
    cursor += 4 + length;
  }
  w.drumBytes.assign(out.begin() + kHeaderBytes, out.begin() + std::ptrdiff_t(cursor));
  for (std::string& s : w.strings) {
    while (out[cursor] != 0)
      s.push_back(char(out[cursor++]));
    ++cursor;
  }
  EXPECT_EQ(cursor, layout.view.ymRegStream);
  w.frames.resize(w.numFrames);
  for (std::uint32_t f = 0; f < w.numFrames; ++f)
    for (int r = 0; r < 16; ++r)
      w.frames[f][std::size_t(r)] = out[cursor + std::size_t(r) * w.numFrames + f];
  EXPECT_EQ(std::string(out.end() - 4, out.end()), "End!");
  EXPECT_EQ(out.size(), cursor + 16 * std::size_t(w.numFrames) + 4);
  return w;
}

struct Converted {
  ConvertResult result;
  ConvertReport report;
  Written song;
};

Converted convert(const ByteVec& file, const ConvertOptions& options = ConvertOptions()) {
  Converted c;
  ByteVec out;
  c.result = convertSong(Bytes(file.data(), file.size()), options, out, c.report);
  if (c.result.ok) c.song = readBack(out);
  return c;
}

ConvertOptions exact() {
  ConvertOptions o;
  o.exact = true;
  return o;
}

TEST(ConvertForms, EveryYmFormReadsToTheSameFrames) {
  struct Case {
    const char* form;
    bool interleaved;
    std::uint32_t loopFrame;
    std::uint32_t clock, rate, wantLoop; // as written
  };
  const Case cases[] = {
      {"YM2!", true, 0, 2000000, 50, 0},      {"YM3!", true, 0, 2000000, 50, 0},
      {"YM3b", true, 37, 2000000, 50, 37},    {"YM4!", true, 12, 2000000, 50, 12},
      {"YM4!", false, 12, 2000000, 50, 12},   {"YM5!", true, 3, 1000000, 60, 3},
      {"YM5!", false, 40, 1773400, 50, 40},   {"YM6!", true, 0, 2000000, 200, 0},
      {"YM6!", false, 399, 1789772, 50, 399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + (c.interleaved ? " interleaved" : " frame after frame"));
    Made m;
    m.form = c.form;
    m.interleaved = c.interleaved;
    m.frames = someFrames(400);
    m.loopFrame = c.loopFrame;
    m.clock = c.clock;
    m.rate = c.rate;
    const Converted got = convert(ymFile(m), exact());
    ASSERT_TRUE(got.result.ok) << got.result.error;
    const bool headerless = m.form == "YM2!" || m.form == "YM3!" || m.form == "YM3b";
    std::vector<Frame> want = m.frames;
    if (headerless)
      for (Frame& f : want)
        f[14] = f[15] = 0;
    EXPECT_EQ(got.song.frames, want);
    EXPECT_EQ(got.song.form, m.form == "YM6!" ? "YM6!" : "YM5!");
    EXPECT_EQ(got.song.attributes, 1u);
    EXPECT_EQ(got.song.clock, c.clock);
    EXPECT_EQ(got.song.rate, c.rate);
    EXPECT_EQ(got.song.loopFrame, c.wantLoop);
    EXPECT_EQ(got.report.sourceForm, c.form);
    EXPECT_EQ(got.report.sourceInterleaved, c.interleaved);
    if (!headerless) {
      EXPECT_EQ(got.song.strings[1], "author");
    }
  }
}

TEST(ConvertForms, DigidrumsAndTheirBitsAreKeptByteForByte) {
  for (const char* form : {"YM4!", "YM5!", "YM6!"}) {
    SCOPED_TRACE(form);
    Made m;
    m.form = form;
    m.frames = someFrames(20);
    m.attributes = 6;
    m.drums = {ByteVec{1, 2, 3}, ByteVec(), ByteVec(300, 0x80)};
    m.strings[0] = std::string("caf\xE9 \x01", 6);
    const Converted got = convert(ymFile(m), exact());
    ASSERT_TRUE(got.result.ok) << got.result.error;
    EXPECT_EQ(got.song.attributes, 7u);
    EXPECT_EQ(got.song.drums, 3u);
    ByteVec drums;
    for (const ByteVec& d : m.drums) {
      putBE(drums, std::uint32_t(d.size()), 4);
      drums.insert(drums.end(), d.begin(), d.end());
    }
    EXPECT_EQ(got.song.drumBytes, drums);
    EXPECT_EQ(got.song.strings[0], m.strings[0]);

    ConvertOptions strip = exact();
    strip.strip = true;
    const Converted stripped = convert(ymFile(m), strip);
    ASSERT_TRUE(stripped.result.ok);
    EXPECT_EQ(stripped.song.form, "YM5!");
    EXPECT_EQ(stripped.song.attributes, 1u);
    EXPECT_EQ(stripped.song.drums, 0u);
  }
}

TEST(ConvertForms, DamagedSongsAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    ByteVec file;
    const char* reason; // part of the message
  };
  Made ym5;
  ym5.frames = someFrames(10);
  ByteVec shortData = ymFile(ym5);
  shortData.resize(shortData.size() - 5); // End! and a register byte
  ByteVec badCheck = ymFile(ym5);
  badCheck[8] = 'x';
  Made noNul = ym5;
  noNul.frames.clear();
  ByteVec openString = ymFile(noNul);
  openString.resize(openString.size() - 5); // the comment's NUL and End!
  Made drum = ym5;
  drum.drums = {ByteVec(10, 1)};
  ByteVec longDrum = ymFile(drum);
  longDrum[kHeaderBytes + 3] = 0xF0;
  Made ym3;
  ym3.form = "YM3!";
  ym3.frames = someFrames(10);
  ByteVec odd3 = ymFile(ym3);
  odd3.pop_back();
  Made huge = ym5;
  huge.framesField = 0xFFFFFFFE;
  const Case cases[] = {
      {"register data cut short", shortData, "register data needs 16 x 10 = 160 bytes, 159 left"},
      {"check string", badCheck, "not LeOnArD!"},
      {"string without its end", openString, "comment string has no end"},
      {"digidrum past the end", longDrum, "digidrum 1 of 1 needs"},
      {"headerless, not whole frames", odd3, "13 bytes left over"},
      {"frame count past the file", ymFile(huge), "16 x 4294967294"},
      {"YM3b without its loop", ByteVec{'Y', 'M', '3', 'b', 0, 0}, "too short"},
      {"YM5! header cut", ByteVec{'Y', 'M', '5', '!', 'L', 'e'}, "shorter than the 34-byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted got = convert(c.file);
    EXPECT_FALSE(got.result.ok);
    EXPECT_FALSE(got.result.optionError);
    EXPECT_NE(got.result.error.find(c.reason), std::string::npos) << got.result.error;
  }
}

TEST(ConvertForms, SongsWithoutRegisterDataAndUnknownFilesAreRefused) {
  for (const char* magic : {"MIX1", "YMT1", "YMT2"}) {
    ByteVec file(magic, magic + 4);
    file.resize(200, 0);
    const Converted got = convert(file);
    EXPECT_FALSE(got.result.ok);
    EXPECT_NE(got.result.error.find(std::string(magic) + " song holds samples"), std::string::npos)
        << got.result.error;
  }
  const Converted unknown = convert(ByteVec{'R', 'I', 'F', 'F', 0, 0, 0, 0});
  EXPECT_FALSE(unknown.result.ok);
  EXPECT_NE(unknown.result.error.find("not a song"), std::string::npos);
  EXPECT_FALSE(convert(ByteVec()).result.ok);
}

TEST(ConvertForms, MoreFramesThanAPackedSongHoldsAreRefusedUnlessResampledBelow) {
  Made m;
  m.frames.assign(65536, Frame{});
  m.rate = 50;
  const Converted tooMany = convert(ymFile(m));
  EXPECT_FALSE(tooMany.result.ok);
  EXPECT_NE(tooMany.result.error.find("65536 frames, more than the 65535"), std::string::npos)
      << tooMany.result.error;
  ConvertOptions slower;
  slower.rate = 25;
  const Converted halved = convert(ymFile(m), slower);
  ASSERT_TRUE(halved.result.ok) << halved.result.error;
  EXPECT_EQ(halved.song.numFrames, 32768u);
  m.frames.resize(65535);
  EXPECT_TRUE(convert(ymFile(m)).result.ok);
}

TEST(ConvertOptionsFit, OptionsThatDoNotFitTheSongAreRefused) {
  Made withClock;
  withClock.frames = someFrames(4);
  Made noClock = withClock;
  noClock.clock = 0;
  Made noRate = withClock;
  noRate.rate = 0;
  Made ym3 = withClock;
  ym3.form = "YM3!";
  struct Case {
    const char* what;
    const Made* song;
    ConvertOptions options;
    const char* reason;
  };
  ConvertOptions chip;
  chip.chip = 2;
  chip.chipGiven = true;
  ConvertOptions source;
  source.sourceClock = 1000000;
  ConvertOptions clock;
  clock.clock = 1773400;
  ConvertOptions rate;
  rate.rate = 50;
  const Case cases[] = {
      {"--chip on a YM song", &ym3, chip, "--chip applies to VGM songs"},
      {"--source-clock on a song with a clock", &withClock, source, "has its own clock, 2000000"},
      {"--clock on a song of clock 0", &noClock, clock, "clock is 0"},
      {"--rate on a song of rate 0", &noRate, rate, "frame rate is 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted got = convert(ymFile(*c.song), c.options);
    EXPECT_FALSE(got.result.ok);
    EXPECT_TRUE(got.result.optionError);
    EXPECT_NE(got.result.error.find(c.reason), std::string::npos) << got.result.error;
  }
  // What --source-clock is for: songs of no clock, and a clock field of 0.
  for (const Made* song : {&ym3, &noClock}) {
    ConvertOptions both = source;
    both.clock = 2000000;
    const Converted got = convert(ymFile(*song), both);
    ASSERT_TRUE(got.result.ok) << got.result.error;
    EXPECT_EQ(got.song.clock, 2000000u);
    EXPECT_EQ(got.report.sourceClock, 1000000u);
    EXPECT_TRUE(got.report.retuned);
  }
  // A clock field of 0 is kept when nothing asks for another.
  const Converted kept = convert(ymFile(noClock));
  ASSERT_TRUE(kept.result.ok);
  EXPECT_EQ(kept.song.clock, 0u);
}

// Register 13 values in, register 13 values out of the restart rule.
TEST(ConvertSteps, RepeatedEnvelopeWritesAreMadeToDiffer) {
  struct Case {
    std::vector<std::uint8_t> in, out;
    std::uint32_t repeats; // writes equal to the frame before's in the song
  };
  const Case cases[] = {
      {{0x0A, 0x0A, 0x0A, 0x0A}, {0x0A, 0x1A, 0x0A, 0x1A}, 3},
      {{0x1A, 0x1A, 0x1A}, {0x1A, 0x0A, 0x1A}, 2},
      {{0xFF, 0xFF, 0x08, 0xFF, 0x08}, {0xFF, 0xFF, 0x08, 0xFF, 0x08}, 0},
      {{0x0E, 0x0D, 0x0E, 0x0E}, {0x0E, 0x0D, 0x0E, 0x1E}, 1},
      {{0x2C, 0x2C, 0x1C, 0x1C}, {0x2C, 0x1C, 0x0C, 0x1C}, 2},
      {{0x00, 0x00}, {0x00, 0x10}, 1},
      {{0x07}, {0x07}, 0},
  };
  for (const Case& c : cases) {
    Made m;
    m.frames.assign(c.in.size(), Frame{});
    for (std::size_t f = 0; f < c.in.size(); ++f)
      m.frames[f][13] = c.in[f];
    const Converted got = convert(ymFile(m));
    ASSERT_TRUE(got.result.ok);
    std::vector<std::uint8_t> out;
    for (const Frame& f : got.song.frames)
      out.push_back(f[13]);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(got.report.restartsKept, c.repeats);
    EXPECT_EQ(convert(ymFile(m), exact()).song.frames, m.frames);
  }
}

TEST(ConvertSteps, StripKeepsOnlyWhatTheChipReads) {
  Made m;
  m.form = "YM6!";
  m.frames.assign(2, Frame{});
  m.frames[0].fill(0xFF);
  m.frames[1] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78};
  ConvertOptions o = exact();
  o.strip = true;
  const Converted got = convert(ymFile(m), o);
  ASSERT_TRUE(got.result.ok);
  EXPECT_EQ(got.song.frames[0], (Frame{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F,
                                       0x1F, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(got.song.frames[1], (Frame{0x12, 0x04, 0x56, 0x08, 0x9A, 0x0C, 0x1E, 0xF0, 0x01, 0x12,
                                       0x03, 0xB4, 0xA5, 0x96, 0x00, 0x00}));
  EXPECT_EQ(got.song.form, "YM5!");
}

TEST(ConvertSteps, RetuningScalesEveryPeriodRoundingHalfUp) {
  // Channel A holds the tone period under test, B its upper bits, C is
  // silent; noise and envelope periods in registers 6 and 11-12.
  struct Case {
    std::uint32_t from, to;
    std::uint32_t tone, noise, envelope;
    std::uint32_t wantTone, wantNoise, wantEnvelope;
  };
  const Case cases[] = {
      {2000000, 1000000, 0x123, 9, 1001, 0x092, 5, 501},      // halves, .5 rounds up
      {2000000, 1000000, 1, 1, 1, 1, 1, 1},                   // 0.5 rounds to 1
      {1000000, 2000000, 0xFFF, 31, 0xFFFF, 4095, 31, 65535}, // clamped
      {2000000, 1773400, 0, 0, 0, 0, 0, 0},                   // 0 stays 0
      {2000000, 1773400, 284, 17, 300, 252, 15, 266},         // 251.82, 15.07, 266.01
      {3, 2, 3, 3, 3, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", tone " +
                 std::to_string(c.tone));
    Made m;
    m.clock = c.from;
    m.frames.assign(1, Frame{});
    Frame& f = m.frames[0];
    f[0] = std::uint8_t(c.tone & 0xFF);
    f[1] = std::uint8_t(0xA0 | c.tone >> 8);
    f[6] = std::uint8_t(0xC0 | c.noise);
    f[7] = 0x3E; // tone A on, the rest off
    f[8] = 0x0F;
    f[11] = std::uint8_t(c.envelope & 0xFF);
    f[12] = std::uint8_t(c.envelope >> 8);
    f[13] = 0xFF;
    ConvertOptions o = exact();
    o.clock = c.to;
    const Converted got = convert(ymFile(m), o);
    ASSERT_TRUE(got.result.ok);
    const Frame& g = got.song.frames[0];
    EXPECT_EQ(std::uint32_t(g[1] & 0x0F) << 8 | g[0], c.wantTone);
    EXPECT_EQ(g[1] & 0xF0, 0xA0);
    EXPECT_EQ(g[6] & 0x1F, int(c.wantNoise));
    EXPECT_EQ(g[6] & 0xE0, 0xC0);
    EXPECT_EQ(std::uint32_t(g[12]) << 8 | g[11], c.wantEnvelope);
    EXPECT_EQ(got.song.clock, c.to);
    const double want =
        c.tone == 0 ? 0 : std::fabs(1200 * std::log2(double(c.tone) * c.to / c.from / c.wantTone));
    EXPECT_NEAR(got.report.worstCents, want, 1e-9);
  }
}

TEST(ConvertSteps, OnlyTonesThatSoundCountForThePitchError) {
  Made m;
  m.frames.assign(3, Frame{});
  // Period 3 at 2 MHz -> 1.7734 MHz: 2.6601 becomes 3, 209 cents flat of
  // ideal. Muted (frame 0), mixed off (frame 1): not heard. Frame 2 plays
  // period 1000, whose error is small.
  for (Frame& f : m.frames) {
    f[0] = 3;
    f[7] = 0x3E;
    f[8] = 0x0F;
    f[13] = 0xFF;
  }
  m.frames[0][8] = 0;
  m.frames[1][7] = 0x3F;
  m.frames[2][0] = 1000 & 0xFF;
  m.frames[2][1] = 1000 >> 8;
  ConvertOptions o;
  o.clock = 1773400;
  const Converted got = convert(ymFile(m), o);
  ASSERT_TRUE(got.result.ok);
  EXPECT_NEAR(got.report.worstCents, std::fabs(1200 * std::log2(886.7 / 887)), 1e-6);
  m.frames[0][8] = 1; // now the short period is heard
  EXPECT_GT(convert(ymFile(m), o).report.worstCents, 200);
}

TEST(ConvertSteps, ResamplingKeepsTheStateAfterEachFrameAndTheLastEnvelopeWrite) {
  // 4 source frames at 100 Hz -> 2 at 50 Hz; at 200 Hz -> 8, every other
  // one repeating the state without a register 13 write.
  Made m;
  m.rate = 100;
  m.frames.assign(4, Frame{});
  const std::uint8_t shapes[4] = {0x08, 0x0C, 0xFF, 0x0A};
  for (std::uint8_t f = 0; f < 4; ++f) {
    m.frames[f].fill(std::uint8_t(f + 1));
    m.frames[f][13] = shapes[f];
  }
  m.loopFrame = 3;
  ConvertOptions o = exact();
  o.rate = 50;
  const Converted down = convert(ymFile(m), o);
  ASSERT_TRUE(down.result.ok);
  ASSERT_EQ(down.song.numFrames, 2u);
  EXPECT_EQ(down.song.frames[0][0], 2);
  EXPECT_EQ(down.song.frames[0][13], 0x0C);
  EXPECT_EQ(down.song.frames[1][0], 4);
  EXPECT_EQ(down.song.frames[1][13], 0x0A);
  EXPECT_EQ(down.report.mergedWrites, 1u);
  EXPECT_EQ(down.song.loopFrame, 1u);
  EXPECT_EQ(down.song.rate, 50u);

  o.rate = 200;
  const Converted up = convert(ymFile(m), o);
  ASSERT_TRUE(up.result.ok);
  ASSERT_EQ(up.song.numFrames, 8u);
  for (std::uint32_t k = 0; k < 8; ++k) {
    Frame want = m.frames[k / 2];
    if (k % 2 == 1) want[13] = 0xFF;
    EXPECT_EQ(up.song.frames[k], want) << "frame " << k;
  }
  EXPECT_EQ(up.song.loopFrame, 6u);
  EXPECT_EQ(up.report.mergedWrites, 0u);
}

TEST(ConvertSteps, ResampledFrameCountsAndLoopsFollowTheRule) {
  struct Case {
    std::uint32_t frames, loop, from, to, wantFrames, wantLoop;
  };
  const Case cases[] = {
      {7, 5, 60, 50, 6, 4},    // ceil(35/6), floor(25/6)
      {7, 7, 60, 50, 6, 6},    // loop past the end stays past it
      {7, 99, 200, 50, 2, 2},  //
      {10, 9, 50, 60, 12, 10}, // ceil(12), floor(10.8)
      {1, 0, 200, 50, 1, 0},   //
      {3, 1, 56, 50, 3, 0},    // ceil(2.68), floor(0.89)
      // At the song's own rate the frames stay, and so does the rule.
      {300, 500, 50, 50, 300, 300},
      {300, 300, 50, 50, 300, 300},
      {300, 299, 50, 50, 300, 299},
  };
  for (const Case& c : cases) {
    Made m;
    m.rate = c.from;
    m.frames = someFrames(c.frames);
    m.loopFrame = c.loop;
    ConvertOptions o;
    o.rate = c.to;
    const Converted got = convert(ymFile(m), o);
    ASSERT_TRUE(got.result.ok);
    EXPECT_EQ(got.song.numFrames, c.wantFrames) << c.frames << " at " << c.from;
    EXPECT_EQ(got.song.loopFrame, c.wantLoop) << c.frames << " at " << c.from;
  }
}

TEST(ConvertWrite, ALoopFramePastWhatAPackedSongHoldsBecomesTheFrameCount) {
  struct Case {
    std::uint32_t loop, want;
  };
  for (const Case& c : {Case{70000, 10}, Case{65535, 65535}, Case{10, 10}, Case{9, 9}}) {
    Made m;
    m.frames = someFrames(10);
    m.loopFrame = c.loop;
    const Converted got = convert(ymFile(m));
    ASSERT_TRUE(got.result.ok);
    EXPECT_EQ(got.song.loopFrame, c.want) << c.loop;
  }
}

// A gzip member around stored deflate blocks, with the CRC the reader checks.
ByteVec storedGzip(const ByteVec& data) {
  ByteVec out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    out.push_back(at + n == data.size() ? 1 : 0);
    out.insert(out.end(),
               {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n), std::uint8_t(~n >> 8)});
    out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    at += n;
  } while (at < data.size());
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k)
      crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc = ~crc;
  const std::uint32_t size = std::uint32_t(data.size());
  for (std::uint32_t v : {crc, size})
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(std::uint8_t(v >> shift));
  return out;
}

TEST(ConvertWrappers, AGzippedSongConvertsAsTheSongAndAWrapperInAWrapperIsRefused) {
  Made m;
  m.form = "YM3!";
  m.frames = someFrames(100);
  const ByteVec raw = ymFile(m);
  const Converted plain = convert(raw);
  const Converted gz = convert(storedGzip(raw));
  ASSERT_TRUE(gz.result.ok) << gz.result.error;
  EXPECT_EQ(gz.song.frames, plain.song.frames);
  EXPECT_EQ(gz.report.wrapper, "gzip");
  const Converted twice = convert(storedGzip(storedGzip(raw)));
  EXPECT_FALSE(twice.result.ok);
  EXPECT_NE(twice.result.error.find("holds a gzip stream"), std::string::npos)
      << twice.result.error;
}

#if VORNAL_HAVE_LHA
TEST(ConvertWrappers, AnLhaArchiveIsUnpackedFirst) {
  const ByteVec archive = readFile(std::string(VORNAL_SOURCE_DIR) + "/examples/tune-lha.ym");
  const ByteVec raw = readFile(std::string(VORNAL_SOURCE_DIR) + "/examples/tune.ym");
  const Converted fromArchive = convert(archive, exact());
  const Converted fromRaw = convert(raw, exact());
  ASSERT_TRUE(fromArchive.result.ok) << fromArchive.result.error;
  EXPECT_EQ(fromArchive.report.wrapper, "LHA");
  EXPECT_EQ(fromArchive.song.frames, fromRaw.song.frames);
}
#endif

} // namespace
} // namespace vornal
