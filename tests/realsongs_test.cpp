// Real songs from public collections, converted, packed and decoded: every
// frame the decoder makes must be the frame this file's own readers find in
// the source, with the conversion's rules applied here, step by step. The
// readers below share no code with the converter's readers, on purpose.
//
// The songs lie beside the project, in ../shared/realsongs (ym/ and vgm/);
// they are read there, never copied in. Without that folder the tests skip.
#include "convert.h"
#include "pack_check.h"
#include "packer.h"
#include "song_input.h"
#include "song_layout.h"
#include "test_util.h"
#include "unwrap.h"
#include "ym_song.h"

#include "vornal/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

namespace vornal {
namespace {

using test::ByteVec;

const std::string kRealSongs = std::string(VORNAL_SOURCE_DIR) + "/../shared/realsongs";

constexpr std::uint8_t kNoWrite = 0xFF; // register 13: not written in this frame
constexpr std::uint32_t kSt = 2000000, kMsx = 1789772, kZx128 = 1773400, kCpc = 1000000;

// ---------------------------------------------------------------------------
// The source, as this file reads it.

// What reading a file found.
enum class Verdict { Read, NoRegisterData, NoAyChip, Damaged, NoLhaInBuild };

struct Source {
  std::string path;    // where it lies
  std::string file;    // name in the folder
  std::string wrapper; // "", "LHA" or "gzip"
  std::string form;    // "YM2!" ... "YM6!", "VGM", or the first 4 bytes found
  Verdict verdict = Verdict::Read;
  std::string why; // what is wrong, when not read
  std::vector<Frame> frames;
  std::uint64_t numFrames = 0; // as read, even when too many to keep
  bool interleaved = true;
  std::uint32_t attributes = 0;
  std::uint32_t numDigiDrums = 0;
  ByteVec digiDrums; // the blocks as stored: length, bytes, ...
  std::uint32_t clock = 0;
  std::uint32_t rate = 0;
  std::uint32_t loopFrame = 0;
  std::string strings[3];
};

Source refused(Source s, Verdict verdict, std::string why) {
  s.verdict = verdict;
  s.why = std::move(why);
  s.frames.clear();
  return s;
}

std::uint32_t be(const ByteVec& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = v << 8 | d[at + std::size_t(i)];
  return v;
}

std::uint32_t le(const ByteVec& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | d[at + std::size_t(i)];
  return v;
}

// A YM song of any form, as the format descriptions lay it out.
Source readYmSong(const ByteVec& d, Source s) {
  s.form = d.size() >= 4 ? std::string(d.begin(), d.begin() + 4) : "";
  if (s.form == "MIX1" || s.form == "YMT1" || s.form == "YMT2")
    return refused(s, Verdict::NoRegisterData, s.form + ": samples or tracker patterns");
  if (s.form == "YM2!" || s.form == "YM3!" || s.form == "YM3b") {
    // 14 registers, all frames of register 0 first; YM3b ends in the loop
    // frame, little-endian. No clock, no rate: an Atari ST song at 50 Hz.
    const std::size_t trailer = s.form == "YM3b" ? 4 : 0;
    if (d.size() < 4 + trailer) return refused(s, Verdict::Damaged, "shorter than its identifier");
    const std::size_t body = d.size() - 4 - trailer;
    if (body % 14 != 0)
      return refused(s, Verdict::Damaged, std::to_string(body % 14) + " bytes past whole frames");
    const std::size_t n = body / 14;
    s.frames.assign(n, Frame{});
    for (std::size_t r = 0; r < 14; ++r)
      for (std::size_t f = 0; f < n; ++f)
        s.frames[f][r] = d[4 + r * n + f];
    s.numFrames = n;
    s.loopFrame = trailer != 0 ? le(d, d.size() - 4, 4) : 0;
    s.clock = kSt;
    s.rate = 50;
    return s;
  }
  if (s.form != "YM4!" && s.form != "YM5!" && s.form != "YM6!")
    return refused(s, Verdict::Damaged, "no song identifier at the start");
  const bool ym4 = s.form == "YM4!";
  std::size_t at = ym4 ? 28 : 34;
  if (d.size() < at) return refused(s, Verdict::Damaged, "header cut short");
  if (std::memcmp(d.data() + 4, "LeOnArD!", 8) != 0)
    return refused(s, Verdict::Damaged, "no LeOnArD! check string");
  const std::uint32_t numFrames = be(d, 12, 4);
  s.attributes = be(d, 16, 4);
  if (ym4) {
    s.numDigiDrums = be(d, 20, 4);
    s.loopFrame = be(d, 24, 4);
    s.clock = kSt;
    s.rate = 50;
  } else {
    s.numDigiDrums = be(d, 20, 2);
    s.clock = be(d, 22, 4);
    s.rate = be(d, 26, 2);
    s.loopFrame = be(d, 28, 4);
    at += be(d, 32, 2);
  }
  const std::size_t drums = at;
  for (std::uint32_t i = 0; i < s.numDigiDrums; ++i) {
    if (at + 4 > d.size()) return refused(s, Verdict::Damaged, "digidrum length cut short");
    const std::uint64_t length = be(d, at, 4);
    if (at + 4 + length > d.size()) return refused(s, Verdict::Damaged, "digidrum cut short");
    at += 4 + std::size_t(length);
  }
  s.digiDrums.assign(d.begin() + std::ptrdiff_t(drums), d.begin() + std::ptrdiff_t(at));
  for (std::string& text : s.strings) {
    std::size_t end = at;
    while (end < d.size() && d[end] != 0)
      ++end;
    if (end == d.size()) return refused(s, Verdict::Damaged, "a string runs to the end");
    text.assign(d.begin() + std::ptrdiff_t(at), d.begin() + std::ptrdiff_t(end));
    at = end + 1;
  }
  const std::uint64_t need = std::uint64_t(numFrames) * 16, left = d.size() - at;
  if (need > left)
    return refused(s, Verdict::Damaged,
                   "register data " + std::to_string(need - left) + " bytes short");
  s.interleaved = (s.attributes & 1) != 0;
  s.numFrames = numFrames;
  s.frames.assign(numFrames, Frame{});
  for (std::size_t f = 0; f < numFrames; ++f)
    for (std::size_t r = 0; r < 16; ++r)
      s.frames[f][r] = s.interleaved ? d[at + r * numFrames + f] : d[at + f * 16 + r];
  return s;
}

// Operand bytes after a VGM command, or -1 for a byte that is no command.
// The data block (0x67) is measured on its own.
int vgmOperands(std::uint8_t c, std::uint32_t version) {
  if (c >= 0x30 && c <= 0x3F) return 1;
  if (c >= 0x40 && c <= 0x4E) return version < 0x161 ? 1 : 2;
  if (c == 0x4F || c == 0x50) return 1;
  if (c >= 0x51 && c <= 0x5F) return 2;
  if (c == 0x61) return 2;
  if (c == 0x62 || c == 0x63 || c == 0x66) return 0;
  if (c == 0x68) return 11;
  if (c >= 0x70 && c <= 0x8F) return 0;
  if (c == 0x90 || c == 0x91 || c == 0x95) return 4;
  if (c == 0x92) return 5;
  if (c == 0x93) return 10;
  if (c == 0x94) return 1;
  if (c >= 0xA0 && c <= 0xBF) return 2;
  if (c >= 0xC0 && c <= 0xDF) return 3;
  if (c >= 0xE0) return 4;
  return -1;
}

std::uint32_t vgmWait(const ByteVec& d, std::size_t at) {
  const std::uint8_t c = d[at];
  if (c == 0x61) return le(d, at + 1, 2);
  if (c == 0x62) return 735;
  if (c == 0x63) return 882;
  if (c >= 0x70 && c <= 0x7F) return (c & 15u) + 1;
  if (c >= 0x80 && c <= 0x8F) return c & 15u;
  return 0;
}

// GD3 text: printable ASCII kept, every other code point one '?'.
std::string gd3Text(const ByteVec& d, std::size_t& at, std::size_t end) {
  std::string text;
  for (;;) {
    if (at + 2 > end) return text;
    const std::uint32_t unit = le(d, at, 2);
    at += 2;
    if (unit == 0) return text;
    if (unit >= 0x20 && unit <= 0x7E) {
      text += char(unit);
      continue;
    }
    text += '?';
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 2 <= end) {
      const std::uint32_t low = le(d, at, 2);
      if (low >= 0xDC00 && low <= 0xDFFF) at += 2;
    }
  }
}

// The first chip of a VGM's AY family, as frames at the rate the converter
// picks by default: every write collected with its sample position, then
// each frame built from the writes that fall in it.
Source readVgmSong(const ByteVec& d, Source s) {
  s.form = "VGM";
  if (d.size() < 0x40) return refused(s, Verdict::Damaged, "header cut short");
  const std::uint32_t version = le(d, 8, 4);
  std::size_t dataAt = 0x40;
  if (version >= 0x150 && le(d, 0x34, 4) != 0) dataAt = 0x34 + le(d, 0x34, 4);
  if (dataAt > d.size()) return refused(s, Verdict::Damaged, "data offset past the end");
  // Only fields wholly in front of the data are there.
  auto field = [&](std::size_t at, int bytes) {
    return at + std::size_t(bytes) <= dataAt ? le(d, at, bytes) : 0;
  };
  const std::size_t end = field(0x04, 4) != 0 ? 4 + std::size_t(field(0x04, 4)) : d.size();
  if (end > d.size()) return refused(s, Verdict::Damaged, "end of file past the end");
  const std::uint32_t ay = version >= 0x151 ? field(0x74, 4) : 0;
  s.clock = ay & 0x3FFFFFFF;
  if (s.clock == 0) return refused(s, Verdict::NoAyChip, "no AY-3-8910 family chip");
  const std::uint32_t type = field(0x78, 1), flags = field(0x79, 1);
  if (type >= 0x10 && type <= 0x13 && (flags & 0x10) != 0) s.clock /= 2;
  const std::uint32_t headerRate = field(0x24, 4);
  s.rate = headerRate == 50 || headerRate == 60 ? headerRate : 50;
  const std::size_t loopAt = field(0x1C, 4) != 0 ? 0x1C + std::size_t(field(0x1C, 4)) : 0;

  struct Write {
    std::uint64_t sample;
    std::uint8_t reg, value;
  };
  std::vector<Write> writes;
  std::uint64_t sample = 0, loopSample = 0;
  bool loopSeen = false;
  std::size_t at = dataAt;
  for (;;) {
    if (at >= end) return refused(s, Verdict::Damaged, "command stream cut short");
    if (at == loopAt) {
      loopSeen = true;
      loopSample = sample;
    }
    const std::uint8_t c = d[at];
    if (c == 0x66) break;
    std::size_t length = 0;
    if (c == 0x67) {
      if (at + 7 > end || d[at + 1] != 0x66) return refused(s, Verdict::Damaged, "bad data block");
      length = 7 + (le(d, at + 3, 4) & 0x7FFFFFFFu);
    } else {
      const int operands = vgmOperands(c, version);
      if (operands < 0) return refused(s, Verdict::Damaged, "unknown command");
      length = 1 + std::size_t(operands);
    }
    if (length > end - at) return refused(s, Verdict::Damaged, "command cut short");
    // Registers 14 and 15 stay 0; bit 7 of the register is the second chip.
    if (c == 0xA0 && d[at + 1] < 14) writes.push_back({sample, d[at + 1], d[at + 2]});
    sample += vgmWait(d, at);
    at += length;
  }
  if (loopAt != 0 && !loopSeen) return refused(s, Verdict::Damaged, "loop not at a command");

  const std::uint64_t rate = s.rate;
  const std::uint64_t n = std::max<std::uint64_t>(1, (sample * rate + 44099) / 44100);
  s.numFrames = n;
  if (n > kMaxOutputFrames) return s; // refused for its count alone
  s.frames.assign(std::size_t(n), Frame{});
  Frame regs{};
  std::size_t w = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    std::uint8_t shape = kNoWrite;
    for (; w < writes.size() && std::min(writes[w].sample * rate / 44100, n - 1) == k; ++w) {
      regs[writes[w].reg] = writes[w].value;
      if (writes[w].reg == 13) shape = writes[w].value & 0x0F;
    }
    s.frames[k] = regs;
    s.frames[k][13] = shape;
  }
  s.loopFrame = loopAt != 0 ? std::uint32_t(std::min(loopSample * rate / 44100, n - 1)) : 0;

  if (const std::uint32_t gd3 = field(0x14, 4); gd3 != 0) {
    std::size_t p = 0x14 + std::size_t(gd3);
    if (p + 12 > end || std::memcmp(d.data() + p, "Gd3 ", 4) != 0)
      return refused(s, Verdict::Damaged, "bad GD3 tag");
    const std::size_t tagEnd = std::min(end, p + 12 + std::size_t(le(d, p + 8, 4)));
    p += 12;
    std::string text[11];
    for (std::string& t : text)
      t = gd3Text(d, p, tagEnd);
    s.strings[0] = text[0];
    s.strings[1] = text[6];
    s.strings[2] =
        text[2].empty() || text[4].empty() ? text[2] + text[4] : text[2] + " / " + text[4];
  }
  return s;
}

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Reads a file of the folder: unwraps it (LHA through the file input's
// unpacker, gzip through the converter's, its CRC and length checked here
// again), then reads the song.
Source readSource(const std::string& path) {
  Source s;
  s.path = path;
  s.file = std::filesystem::path(path).filename().string();
  ByteVec d = test::readFile(path);
  const bool lha = d.size() > 7 && std::memcmp(d.data() + 2, "-lh", 3) == 0 && d[6] == '-';
  if (lha) {
    s.wrapper = "LHA";
    if (!VORNAL_HAVE_LHA) return refused(s, Verdict::NoLhaInBuild, "no LHA in this build");
    std::vector<std::uint8_t> inner;
    std::string reason;
    if (!unpackLha(Bytes(d.data(), d.size()), inner, reason))
      return refused(s, Verdict::Damaged, "LHA: " + reason);
    if (inner.empty()) return refused(s, Verdict::Damaged, "LHA archive with no song in it");
    d = std::move(inner);
  } else if (d.size() > 18 && d[0] == 0x1F && d[1] == 0x8B) {
    s.wrapper = "gzip";
    std::vector<std::uint8_t> inner;
    const ReadResult unzipped = gunzip(Bytes(d.data(), d.size()), inner, kMaxUnwrappedBytes);
    if (!unzipped.ok) return refused(s, Verdict::Damaged, "gzip: " + unzipped.error);
    if (crc32(inner) != le(d, d.size() - 8, 4) ||
        std::uint32_t(inner.size()) != le(d, d.size() - 4, 4))
      return refused(s, Verdict::Damaged, "gzip: the unpacked bytes fail the trailer's CRC");
    d = std::move(inner);
  }
  if (d.size() >= 4 && std::memcmp(d.data(), "Vgm ", 4) == 0) return readVgmSong(d, s);
  return readYmSong(d, s);
}

std::vector<std::string> songPaths() {
  std::vector<std::string> paths;
  for (const char* folder : {"/ym", "/vgm"}) {
    const std::string dir = kRealSongs + folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const std::string& name : test::listDir(dir))
      paths.push_back(dir + "/" + name);
  }
  return paths;
}

// Every song of the folder, read once per test program.
const std::vector<Source>& realSongs() {
  static const std::vector<Source> songs = [] {
    std::vector<Source> all;
    for (const std::string& path : songPaths())
      all.push_back(readSource(path));
    return all;
  }();
  return songs;
}

#define VORNAL_NEED_REAL_SONGS()                                                                   \
  if (!std::filesystem::is_directory(kRealSongs) || realSongs().empty())                           \
  GTEST_SKIP() << "no real songs to convert: " << kRealSongs << " is absent or empty"

// ---------------------------------------------------------------------------
// The songs that must be refused, by what the collections' notes say of
// each. The readers above must come to the same verdict, and the converter
// must refuse exactly these.

enum class Refusal { None, NoRegisterData, TooManyFrames, Damaged, NoAyChip };

const char* refusalName(Refusal r) {
  switch (r) {
  case Refusal::None:
    return "converted";
  case Refusal::NoRegisterData:
    return "no register data (MIX1/YMT1/YMT2)";
  case Refusal::TooManyFrames:
    return "more than 65535 frames";
  case Refusal::Damaged:
    return "damaged";
  case Refusal::NoAyChip:
    return "VGM without an AY chip";
  }
  return "?";
}

struct ExpectedRefusal {
  const char* file;
  Refusal why;
  const char* facts;
};

const ExpectedRefusal kRefusals[] = {
    {"slippyex_ym2149-rs_Cuddly_Loading.ym", Refusal::NoRegisterData, "MIX1 sample remix"},
    {"slippyex_ym2149-rs_Tcb2.ym", Refusal::NoRegisterData, "MIX1 sample remix"},
    {"nguillaumin_ym-jukebox_european_demo_loader_music.ym", Refusal::NoRegisterData,
     "MIX1 sample remix"},
    {"slippyex_ym2149-rs_Knucklebuster.ym", Refusal::NoRegisterData, "YMT1 tracker song"},
    {"slippyex_ym2149-rs_Ace_2.ym", Refusal::NoRegisterData, "YMT2 tracker song"},
    {"slippyex_ym2149-rs_Starpaws.ym", Refusal::NoRegisterData, "YMT2 tracker song"},
    {"nguillaumin_ym-jukebox_Rapido3d_all.ym", Refusal::TooManyFrames,
     "79,900 frames; a packed song's counts are 16-bit"},
    {"slippyex_ym2149-rs_Rapido3d_all.ym", Refusal::Damaged,
     "the same 79,900-frame song, its register data 91 bytes short"},
    {"slippyex_ym2149-rs_Rapido3d_part1.ym", Refusal::Damaged,
     "interleaved YM5!, register data 85 bytes short"},
    {"nguillaumin_ym-jukebox_outrun_-_2.ym", Refusal::Damaged,
     "frame-after-frame YM5!, register data 16 bytes short"},
    {"slippyex_ym2149-rs_Wb03.ym", Refusal::Damaged, "LHA header bytes overwritten"},
    {"slippyex_ym2149-rs_BBS_intro.ym", Refusal::Damaged, "LHA header bytes overwritten"},
    {"olivierh59500_ym-player_Xenon_II.ym", Refusal::Damaged, "LHA header bytes overwritten"},
    {"emef2247_msx_vgm2mml_ym2413_patch_change_midnote.vgm", Refusal::NoAyChip, "YM2413 only"},
};

const ExpectedRefusal* expectedRefusal(const std::string& file) {
  for (const ExpectedRefusal& r : kRefusals)
    if (file == r.file) return &r;
  return nullptr;
}

// What this file's reader makes of a song: refused, and why, or not.
Refusal verdictOf(const Source& s) {
  switch (s.verdict) {
  case Verdict::NoRegisterData:
    return Refusal::NoRegisterData;
  case Verdict::NoAyChip:
    return Refusal::NoAyChip;
  case Verdict::Damaged:
    return Refusal::Damaged;
  default:
    return s.numFrames > kMaxOutputFrames ? Refusal::TooManyFrames : Refusal::None;
  }
}

// ---------------------------------------------------------------------------
// The conversion's rules, applied to the frames the readers found.

struct Expected {
  std::vector<Frame> frames;
  std::string form;
  std::uint32_t attributes = 0, clock = 0, rate = 0, loopFrame = 0;
  std::uint32_t merged = 0;  // register 13 writes lost to another in the same frame
  std::uint32_t repeats = 0; // register 13 writes equal to the frame before's
};

// A source frame f is a set of writes at time f / from: output frame k gets
// every source frame with floor(f x to / from) == k, in order; a frame none
// falls in repeats the one before with register 13 not written.
void resample(Expected& e, std::uint32_t to) {
  const std::uint64_t from = e.rate, n = e.frames.size();
  const std::uint64_t m = (n * to + from - 1) / from;
  std::vector<Frame> out(static_cast<std::size_t>(m));
  std::vector<bool> filled(static_cast<std::size_t>(m), false);
  for (std::uint64_t f = 0; f < n; ++f) {
    const std::size_t k = std::size_t(f * to / from);
    const std::uint8_t shape = filled[k] ? out[k][13] : kNoWrite;
    out[k] = e.frames[std::size_t(f)];
    if (out[k][13] == kNoWrite)
      out[k][13] = shape;
    else if (shape != kNoWrite)
      ++e.merged; // two writes in one output frame: the earlier is lost
    filled[k] = true;
  }
  for (std::size_t k = 1; k < m; ++k)
    if (!filled[k]) {
      out[k] = out[k - 1];
      out[k][13] = kNoWrite;
    }
  e.loopFrame =
      e.loopFrame >= n ? std::uint32_t(m) : std::uint32_t(std::uint64_t(e.loopFrame) * to / from);
  e.frames = std::move(out);
  e.rate = to;
}

void strip(Expected& e) {
  static const std::uint8_t chipBits[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                            0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
  for (Frame& frame : e.frames)
    for (int r = 0; r < 16; ++r)
      frame[std::size_t(r)] &= chipBits[r];
}

// p x to / from rounded half up, as quotient and remainder; 0 stays 0.
std::uint32_t retunedPeriod(std::uint32_t p, std::uint32_t from, std::uint32_t to,
                            std::uint32_t most) {
  if (p == 0) return 0;
  const std::uint64_t product = std::uint64_t(p) * to;
  std::uint64_t q = product / from;
  if (2 * (product % from) >= from) ++q;
  return std::uint32_t(std::clamp<std::uint64_t>(q, 1, most));
}

void retune(Expected& e, std::uint32_t to) {
  const std::uint32_t from = e.clock;
  for (Frame& r : e.frames) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const std::uint32_t p =
          retunedPeriod((r[2 * ch + 1] & 0x0Fu) << 8 | r[2 * ch], from, to, 4095);
      r[2 * ch] = std::uint8_t(p);
      r[2 * ch + 1] = std::uint8_t((r[2 * ch + 1] & 0xF0) | p >> 8);
    }
    r[6] = std::uint8_t((r[6] & 0xE0) | retunedPeriod(r[6] & 0x1Fu, from, to, 31));
    const std::uint32_t envelope =
        retunedPeriod(std::uint32_t(r[12]) << 8 | r[11], from, to, 65535);
    r[11] = std::uint8_t(envelope);
    r[12] = std::uint8_t(envelope >> 8);
  }
  e.clock = to;
}

// A register 13 write equal to the output frame before it gets bit 4
// flipped: the chip reads the low nibble only, the packer sees a change.
void keepRestarts(Expected& e) {
  std::uint8_t sourceBefore = e.frames.empty() ? kNoWrite : e.frames[0][13];
  for (std::size_t f = 1; f < e.frames.size(); ++f) {
    const std::uint8_t v = e.frames[f][13], before = e.frames[f - 1][13];
    if (v != kNoWrite && v == sourceBefore) ++e.repeats;
    sourceBefore = v;
    if (v == kNoWrite || v != before) continue;
    e.frames[f][13] = (before & 0x10) != 0 ? v & 0x0F : (v & 0x0F) | 0x10;
  }
}

Expected expect(const Source& s, const ConvertOptions& o) {
  Expected e;
  e.frames = s.frames;
  e.form = s.form == "YM6!" && !o.strip ? "YM6!" : "YM5!";
  e.attributes = 1 | (o.strip ? 0 : s.attributes & 6);
  e.clock = s.clock;
  e.rate = s.rate;
  e.loopFrame = s.loopFrame;
  if (s.form != "VGM" && o.rate != 0 && o.rate != s.rate) resample(e, o.rate);
  if (o.strip) strip(e);
  if (o.clock != 0) retune(e, o.clock);
  if (!o.exact) keepRestarts(e);
  return e;
}

std::size_t envelopeWrites(const std::vector<Frame>& frames) {
  return std::size_t(std::count_if(frames.begin(), frames.end(),
                                   [](const Frame& f) { return f[13] != kNoWrite; }));
}

std::string hex(unsigned v) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << v;
  return out.str();
}

// Where two frame lists first differ, or "".
std::string firstDifference(const std::vector<Frame>& got, const std::vector<Frame>& want) {
  if (got.size() != want.size())
    return std::to_string(got.size()) + " frames, expected " + std::to_string(want.size());
  for (std::size_t f = 0; f < got.size(); ++f)
    for (std::size_t r = 0; r < 16; ++r)
      if (got[f][r] != want[f][r])
        return "frame " + std::to_string(f) + " register " + std::to_string(r) + " is " +
               hex(got[f][r]) + ", expected " + hex(want[f][r]);
  return "";
}

// ---------------------------------------------------------------------------
// One conversion, checked from its header to the last decoded frame.

struct Checked {
  std::string fault; // the first thing found wrong, or ""
  Expected expected;
  Source written;             // the converted song, read back by this file's reader
  std::vector<Frame> decoded; // frames 0 to n - 1, as the C decoder plays them
  std::size_t decodedEnvelopeWrites = 0;
};

Checked checkConversion(const Source& s, const ConvertOptions& o, const ByteVec& output,
                        const ConvertReport& report) {
  Checked c;
  c.expected = expect(s, o);
  const Expected& e = c.expected;
  std::ostringstream fault;
  c.written = readYmSong(output, Source{});
  const Source& w = c.written;
  const std::size_t n = e.frames.size();
  // A loop frame a packed song cannot hold is written as the frame count.
  const std::uint32_t loopField =
      e.loopFrame > 0xFFFF && e.loopFrame >= n ? std::uint32_t(n) : e.loopFrame;
  if (w.verdict != Verdict::Read)
    fault << "the converted song does not read back: " << w.why;
  else if (w.form != e.form || !w.interleaved || w.attributes != e.attributes)
    fault << "written as " << w.form << " attributes " << hex(w.attributes) << ", expected "
          << e.form << " " << hex(e.attributes);
  else if (w.clock != e.clock || w.rate != e.rate || w.loopFrame != loopField)
    fault << "header clock " << w.clock << " rate " << w.rate << " loop " << w.loopFrame
          << ", expected " << e.clock << " " << e.rate << " " << loopField;
  else if (w.numDigiDrums != (o.strip ? 0 : s.numDigiDrums) ||
           w.digiDrums != (o.strip ? ByteVec() : s.digiDrums))
    fault << w.numDigiDrums << " digidrums written, not the source's " << s.numDigiDrums;
  else if (w.strings[0] != s.strings[0] || w.strings[1] != s.strings[1] ||
           w.strings[2] != s.strings[2])
    fault << "strings \"" << w.strings[0] << "\", \"" << w.strings[1] << "\", \"" << w.strings[2]
          << "\", expected \"" << s.strings[0] << "\", \"" << s.strings[1] << "\", \""
          << s.strings[2] << "\"";
  else if (const std::string diff = firstDifference(w.frames, e.frames); !diff.empty())
    fault << "written frames: " << diff;
  // The report's restartsKept is the number of repeated register 13 writes.
  else if (report.sourceForm != s.form || report.sourceFrames != s.frames.size() ||
           report.frames != n || report.loopFrame != e.loopFrame || report.rate != e.rate ||
           report.clock != e.clock || report.mergedWrites != e.merged ||
           report.restartsKept != e.repeats || report.form != e.form)
    fault << "report: " << report.sourceForm << " " << report.sourceFrames << " frames -> "
          << report.frames << " frames, loop " << report.loopFrame << ", " << report.rate << " Hz, "
          << report.clock << " Hz clock, merged " << report.mergedWrites << ", restarts "
          << report.restartsKept << "; expected " << s.form << " " << s.frames.size() << " -> " << n
          << ", loop " << e.loopFrame << ", " << e.rate << ", " << e.clock << ", merged "
          << e.merged << ", restarts " << e.repeats;
  if (!fault.str().empty()) {
    c.fault = fault.str();
    return c;
  }

  // Packed and played: n frames, then the loop frame again.
  const LayoutResult layout = walkLayout(Bytes(output.data(), output.size()));
  if (!layout.ok) {
    c.fault = "the converted song's layout: " + layout.error;
    return c;
  }
  const ByteVec packed = packSong(Bytes(output.data(), output.size()), layout.view);
  const Replayed played = replay(Bytes(packed.data(), packed.size()), n + 1);
  if (played.error != 0 || played.frames.size() != n + 1) {
    c.fault = "the decoder stopped after " + std::to_string(played.frames.size()) +
              " frames, code " + std::to_string(played.error);
    return c;
  }
  c.decoded.assign(played.frames.begin(), played.frames.end() - 1);
  if (const std::string diff = firstDifference(c.decoded, e.frames); !diff.empty()) {
    c.fault = "decoded frames: " + diff;
    return c;
  }
  const std::size_t again = e.loopFrame < n ? e.loopFrame : 0;
  if (played.codes[n] != VORNAL_REPLAY_WRAPPED || played.frames[n] != e.frames[again]) {
    c.fault = "after the last frame the decoder does not go on at frame " + std::to_string(again);
    return c;
  }
  for (std::size_t f = 0; f < n; ++f)
    if ((played.masks[f] >> 13 & 1) != 0 && c.decoded[f][13] != kNoWrite) ++c.decodedEnvelopeWrites;
  return c;
}

// ---------------------------------------------------------------------------
// Pitch: each tone heard in the source (tone on in register 7, volume not
// 0, period not 0), against the same channel of the same frame as decoded.

double centsOff(std::uint32_t period, std::uint32_t clock, std::uint32_t tuned,
                std::uint32_t target) {
  const double heard = clock / (16.0 * period), played = target / (16.0 * tuned);
  return std::fabs(1200.0 * std::log2(played / heard));
}

// The error of every tone period a song uses, each period once.
std::map<std::uint32_t, double> pitchErrors(const std::vector<Frame>& source, std::uint32_t clock,
                                            const std::vector<Frame>& decoded,
                                            std::uint32_t target) {
  std::map<std::uint32_t, double> errors;
  for (std::size_t f = 0; f < source.size(); ++f)
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const Frame& r = source[f];
      const std::uint32_t period = (r[2 * ch + 1] & 0x0Fu) << 8 | r[2 * ch];
      if ((r[7] >> ch & 1) != 0 || (r[8 + ch] & 0x1F) == 0 || period == 0) continue;
      const Frame& t = decoded[f];
      const std::uint32_t tuned = (t[2 * ch + 1] & 0x0Fu) << 8 | t[2 * ch];
      errors[period] = centsOff(period, clock, tuned, target);
    }
  return errors;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 != 0 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// ---------------------------------------------------------------------------
// Every song, converted the ways a user would.

struct Variant {
  const char* name;
  std::uint32_t clock; // --machine's clock, or 0
  bool strip;
};

void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.name;
}

class RealSongConversion : public testing::TestWithParam<Variant> {};

TEST_P(RealSongConversion, EveryFrameDecodesAsTheSourceHoldsItOrTheSongIsRefused) {
  VORNAL_NEED_REAL_SONGS();
  const Variant& variant = GetParam();
  ConvertOptions options;
  options.clock = variant.clock;
  options.strip = variant.strip;

  std::map<Refusal, int> outcomes;
  std::uint64_t restarts = 0, framesOut = 0;
  int skipped = 0;
  // Pitch errors of every song, and of the songs made for another clock.
  std::vector<double> notes, retunedNotes;
  int songsRetuned = 0;
  double worst = 0;
  std::string worstSong;
  for (const Source& s : realSongs()) {
    SCOPED_TRACE(s.file);
    if (s.verdict == Verdict::NoLhaInBuild) {
      ++skipped;
      continue;
    }
    // The notes on the collections and this file's reader agree on each
    // song that must be refused, and on why.
    const ExpectedRefusal* listed = expectedRefusal(s.file);
    const Refusal why = verdictOf(s);
    EXPECT_STREQ(refusalName(why), refusalName(listed ? listed->why : Refusal::None))
        << "this file's reader: " << (s.why.empty() ? "read" : s.why)
        << (listed ? std::string("; the notes: ") + listed->facts : "");

    const ByteVec input = test::readFile(s.path);
    ByteVec output;
    ConvertReport report;
    const ConvertResult result =
        convertSong(Bytes(input.data(), input.size()), options, output, report);
    if (why != Refusal::None) {
      EXPECT_FALSE(result.ok) << "must be refused: " << refusalName(why) << " ("
                              << (listed ? listed->facts : s.why) << ")";
      EXPECT_FALSE(result.optionError) << result.error;
      EXPECT_FALSE(result.error.empty());
      ++outcomes[why];
      if (variant.clock == 0 && !variant.strip)
        std::cout << "[realsongs] refused " << s.file << ": " << refusalName(why) << " ("
                  << (listed ? listed->facts : s.why) << "); vornal-ym says: " << result.error
                  << "\n";
      continue;
    }
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(report.wrapper, s.wrapper);
    const Checked c = checkConversion(s, options, output, report);
    EXPECT_EQ(c.fault, "") << s.form << (s.interleaved ? "" : " frame after frame");
    if (!c.fault.empty()) continue;
    // Every register 13 write of the source is a write the decoder makes.
    EXPECT_EQ(c.decodedEnvelopeWrites, envelopeWrites(s.frames));
    ++outcomes[Refusal::None];
    restarts += report.restartsKept;
    framesOut += c.decoded.size();

    if (variant.clock != 0) {
      EXPECT_EQ(report.sourceClock, s.clock);
      double songWorst = 0;
      songsRetuned += s.clock != variant.clock;
      for (const auto& [period, cents] : pitchErrors(s.frames, s.clock, c.decoded, variant.clock)) {
        notes.push_back(cents);
        if (s.clock != variant.clock) retunedNotes.push_back(cents);
        songWorst = std::max(songWorst, cents);
      }
      EXPECT_NEAR(report.worstCents, songWorst, 1e-9)
          << "the converter's worst pitch error, retuned from " << s.clock << " Hz";
      if (songWorst > worst) {
        worst = songWorst;
        worstSong = s.file;
      }
    }
  }

  std::ostringstream summary;
  summary << "[realsongs " << variant.name << "] converted " << outcomes[Refusal::None]
          << " songs (" << framesOut << " frames); envelope restarts kept: " << restarts;
  for (const Refusal r :
       {Refusal::NoRegisterData, Refusal::TooManyFrames, Refusal::Damaged, Refusal::NoAyChip})
    summary << "; refused, " << refusalName(r) << ": " << outcomes[r];
  if (skipped != 0) summary << "; skipped (LHA, not in this build): " << skipped;
  std::cout << summary.str() << "\n";
  RecordProperty("converted", outcomes[Refusal::None]);
  RecordProperty("restartsKept", std::to_string(restarts));
  if (variant.clock != 0) {
    const auto over50 = std::count_if(notes.begin(), notes.end(), [](double c) { return c > 50; });
    std::cout << std::fixed << std::setprecision(2) << "[realsongs " << variant.name << "] to "
              << variant.clock << " Hz: " << notes.size()
              << " notes (tone periods used, each once per song): median error " << median(notes)
              << " cents, worst " << worst << " cents (" << worstSong << "), " << over50
              << " notes off by more than 50 cents; the " << songsRetuned
              << " songs made for another clock: " << retunedNotes.size() << " notes, median error "
              << median(retunedNotes) << " cents\n"
              << std::defaultfloat;
    RecordProperty("medianCents", std::to_string(median(notes)));
    RecordProperty("worstCents", std::to_string(worst));
    EXPECT_FALSE(notes.empty());
  }
  EXPECT_GT(outcomes[Refusal::None], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RealSongConversion,
    testing::Values(Variant{"Default", 0, false}, Variant{"Strip", 0, true},
                    Variant{"MachineSt", kSt, false}, Variant{"MachineMsx", kMsx, false},
                    Variant{"MachineZx128", kZx128, false}, Variant{"MachineCpc", kCpc, false}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// Converts a song held in memory; fails the test when the converter refuses.
bool convertOk(const ByteVec& input, const ConvertOptions& options, ByteVec& output,
               ConvertReport& report) {
  const ConvertResult result =
      convertSong(Bytes(input.data(), input.size()), options, output, report);
  EXPECT_TRUE(result.ok) << result.error;
  return result.ok;
}

// Repeated register 13 writes are kept by default and lost with --exact:
// counted as the decoder makes them, over frame 0 to the last frame.
TEST(RealSongRestarts, EveryEnvelopeWriteOfTheSourceIsAWriteOfTheDecoder) {
  VORNAL_NEED_REAL_SONGS();
  int withRepeats = 0;
  std::uint64_t keptTotal = 0, repeatsTotal = 0;
  for (const Source& s : realSongs()) {
    if (verdictOf(s) != Refusal::None || s.verdict == Verdict::NoLhaInBuild) continue;
    SCOPED_TRACE(s.file);
    const ByteVec input = test::readFile(s.path);
    // A repeat: the shape of the frame before, written again.
    auto repeated = [&](std::size_t f) {
      return f >= 1 && f < s.frames.size() && s.frames[f][13] != kNoWrite &&
             s.frames[f][13] == s.frames[f - 1][13];
    };
    std::size_t repeats = 0;
    for (std::size_t f = 1; f < s.frames.size(); ++f)
      repeats += repeated(f);
    const std::size_t writes = envelopeWrites(s.frames);

    std::size_t decoded[2] = {0, 0};
    for (const bool exact : {false, true}) {
      ConvertOptions options;
      options.exact = exact;
      ByteVec output;
      ConvertReport report;
      if (!convertOk(input, options, output, report)) break;
      const Checked c = checkConversion(s, options, output, report);
      ASSERT_EQ(c.fault, "") << (exact ? "--exact" : "default");
      decoded[exact ? 1 : 0] = c.decodedEnvelopeWrites;
      if (!exact) keptTotal += report.restartsKept;
    }
    EXPECT_EQ(decoded[0], writes);
    // --exact leaves the song as it is: the packer drops every repeat but
    // one on the loop frame, which is a full key frame.
    EXPECT_EQ(decoded[1], writes - repeats + repeated(s.loopFrame));
    if (repeats == 0) continue;
    ++withRepeats;
    repeatsTotal += repeats;
    EXPECT_LT(decoded[1], decoded[0]) << "--exact must lose repeated writes";
    std::cout << "[realsongs restarts] " << s.file << " (" << s.form << ", " << s.frames.size()
              << " frames): " << writes << " register 13 writes in the source, " << repeats
              << " of them repeats; decoder writes " << decoded[0] << " by default, " << decoded[1]
              << " with --exact\n";
  }
  std::cout << "[realsongs restarts] " << withRepeats
            << " songs write one shape in consecutive frames, " << repeatsTotal
            << " repeated writes in all, each decoded as a write (--exact loses them); the "
               "converter's report counts "
            << keptTotal << " restarts kept\n";
  RecordProperty("songsWithRepeats", withRepeats);
  RecordProperty("repeatsKept", std::to_string(repeatsTotal));
  RecordProperty("restartsKept", std::to_string(keptTotal));
  EXPECT_EQ(keptTotal, repeatsTotal) << "the converter's count of restarts kept";
  EXPECT_GT(withRepeats, 0) << "no song repeats a shape: this check proves nothing";
}

// Songs at other rates to 50 Hz and back to their own rate: counts and loop
// frames by the rule, and every register 13 write in one output frame only.
TEST(RealSongResampling, ToFiftyHertzAndBackByTheRule) {
  VORNAL_NEED_REAL_SONGS();
  int songs = 0;
  std::uint64_t mergedTotal = 0;
  for (const Source& s : realSongs()) {
    if (verdictOf(s) != Refusal::None || s.verdict == Verdict::NoLhaInBuild) continue;
    if (s.form == "VGM" || s.rate == 50) continue;
    SCOPED_TRACE(s.file);
    ++songs;
    const std::uint64_t rs = s.rate, n0 = s.frames.size(), l0 = s.loopFrame;

    ConvertOptions to50;
    to50.rate = 50;
    ByteVec at50;
    ConvertReport there;
    if (!convertOk(test::readFile(s.path), to50, at50, there)) continue;
    const Checked c1 = checkConversion(s, to50, at50, there);
    ASSERT_EQ(c1.fault, "") << "to 50 Hz";
    const std::uint64_t n1 = (n0 * 50 + rs - 1) / rs, l1 = l0 >= n0 ? n1 : l0 * 50 / rs;
    EXPECT_EQ(there.frames, n1);
    EXPECT_EQ(there.loopFrame, l1);
    // Each source write lands in one output frame; two in one frame merge.
    EXPECT_EQ(envelopeWrites(c1.decoded) + there.mergedWrites, envelopeWrites(s.frames));
    EXPECT_EQ(c1.decodedEnvelopeWrites, envelopeWrites(c1.decoded));

    ConvertOptions back;
    back.rate = std::uint32_t(rs);
    ByteVec again;
    ConvertReport home;
    if (!convertOk(at50, back, again, home)) continue;
    const Checked c2 = checkConversion(c1.written, back, again, home);
    ASSERT_EQ(c2.fault, "") << "back to " << rs << " Hz";
    const std::uint64_t n2 = (n1 * rs + 49) / 50, l2 = l1 >= n1 ? n2 : l1 * rs / 50;
    EXPECT_EQ(home.frames, n2);
    EXPECT_EQ(home.loopFrame, l2);
    EXPECT_EQ(envelopeWrites(c2.decoded) + home.mergedWrites, envelopeWrites(c1.decoded));
    EXPECT_EQ(c2.decodedEnvelopeWrites, envelopeWrites(c2.decoded));
    if (rs > 50) {
      EXPECT_EQ(home.mergedWrites, 0u) << "more frames than writes: none may merge";
    }

    mergedTotal += there.mergedWrites + home.mergedWrites;
    std::cout << "[realsongs resample] " << s.file << ": " << rs << " Hz, " << n0
              << " frames, loop " << l0 << ", " << envelopeWrites(s.frames)
              << " register 13 writes -> 50 Hz, " << n1 << " frames, loop " << l1 << ", merged "
              << there.mergedWrites << " -> " << rs << " Hz, " << n2 << " frames, loop " << l2
              << ", merged " << home.mergedWrites << "\n";
    RecordProperty(s.file + ".merged",
                   std::to_string(there.mergedWrites) + "+" + std::to_string(home.mergedWrites));
  }
  if (songs == 0 && !VORNAL_HAVE_LHA)
    GTEST_SKIP() << "every song at another rate than 50 Hz is in an LHA archive, and this build "
                    "cannot unpack LHA";
  std::cout << "[realsongs resample] " << songs
            << " songs, merged register 13 writes in all: " << mergedTotal << "\n";
  EXPECT_GT(songs, 0) << "no song at another rate than 50 Hz";
}

// A song too long for a packed song fits at half its rate: the frame limit
// applies to the result.
TEST(RealSongResampling, TooLongSongFitsAtHalfItsRate) {
  VORNAL_NEED_REAL_SONGS();
  int songs = 0;
  for (const Source& s : realSongs()) {
    if (verdictOf(s) != Refusal::TooManyFrames || s.form == "VGM") continue;
    SCOPED_TRACE(s.file);
    ConvertOptions half;
    half.rate = s.rate / 2;
    ASSERT_LE((s.numFrames * half.rate + s.rate - 1) / s.rate, kMaxOutputFrames);
    ByteVec output;
    ConvertReport report;
    if (!convertOk(test::readFile(s.path), half, output, report)) continue;
    EXPECT_EQ(checkConversion(s, half, output, report).fault, "");
    ++songs;
  }
  if (songs == 0 && !VORNAL_HAVE_LHA) GTEST_SKIP() << "the long song is in an LHA archive";
  EXPECT_GT(songs, 0) << "no song of more than 65535 frames";
}

} // namespace
} // namespace vornal
