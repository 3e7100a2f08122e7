// Readers of the YM family: the headerless YM2!/YM3!/YM3b and YM4! to
// YM6!, interleaved or frame after frame, all into frames in memory.
#include "song_layout.h"
#include "ym_song.h"

#include <cstring>

namespace vornal {

namespace {

ReadResult fail(std::string why) {
  ReadResult result;
  result.error = std::move(why);
  return result;
}

ReadResult done() {
  ReadResult result;
  result.ok = true;
  return result;
}

bool startsWith(Bytes data, const char* magic) {
  const std::size_t length = std::strlen(magic);
  return data.size() >= length && std::memcmp(data.data(), magic, length) == 0;
}

std::string formOf(Bytes data) {
  return std::string(reinterpret_cast<const char*>(data.data()), 4);
}

// Copies `numRegs` registers of `numFrames` frames into song.frames, from
// planes (all frames of register 0, then of register 1, ...) or from
// frames of `numRegs` bytes each. Registers not stored are 0.
void takeFrames(const std::uint8_t* at, std::uint32_t numFrames, int numRegs, bool interleaved,
                YmSong& song) {
  song.frames.assign(std::size_t(numFrames) * kNumRegs, 0);
  std::uint8_t* out = song.frames.data();
  if (interleaved) {
    for (int reg = 0; reg < numRegs; ++reg) {
      const std::uint8_t* plane = at + std::size_t(reg) * numFrames;
      for (std::uint32_t f = 0; f < numFrames; ++f)
        out[std::size_t(f) * kNumRegs + std::size_t(reg)] = plane[f];
    }
  } else {
    for (std::uint32_t f = 0; f < numFrames; ++f)
      std::memcpy(out + std::size_t(f) * kNumRegs, at + std::size_t(f) * std::size_t(numRegs),
                  std::size_t(numRegs));
  }
}

// YM2!, YM3! and YM3b: 14 register planes after the identifier, and for
// YM3b the loop frame, little-endian, in the last 4 bytes.
ReadResult readHeaderless(Bytes data, YmSong& song) {
  const bool withLoop = startsWith(data, "YM3b");
  const std::size_t trailer = withLoop ? 4 : 0;
  if (data.size() < 4 + trailer)
    return fail("file is " + std::to_string(data.size()) + " bytes, too short for a " +
                formOf(data) + " song");
  const std::size_t regBytes = data.size() - 4 - trailer;
  if (regBytes % 14 != 0)
    return fail("register data of " + std::to_string(regBytes) +
                " bytes is not a whole number of 14-register frames (" +
                std::to_string(regBytes % 14) + " bytes left over)");
  const std::uint32_t numFrames = std::uint32_t(regBytes / 14);
  takeFrames(data.data() + 4, numFrames, 14, true, song);
  if (withLoop) {
    const std::uint8_t* p = data.data() + data.size() - 4;
    song.loopFrame = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                     std::uint32_t(p[3]) << 24;
  }
  song.interleaved = true;
  song.hasClock = false;
  song.rate = 50;
  return done();
}

// Steps over one NUL-terminated string; false when it runs off the end.
bool takeString(Bytes data, std::size_t& cursor, std::string& out) {
  const void* nul = std::memchr(data.data() + cursor, 0, data.size() - cursor);
  if (nul == nullptr) return false;
  const std::size_t end = std::size_t(static_cast<const std::uint8_t*>(nul) - data.data());
  out.assign(reinterpret_cast<const char*>(data.data()) + cursor, end - cursor);
  cursor = end + 1;
  return true;
}

// YM4! to YM6!: header, digidrums, three strings, register data.
ReadResult readWithHeader(Bytes data, YmSong& song) {
  const bool ym4 = startsWith(data, "YM4!");
  const std::size_t header = ym4 ? 28 : 34;
  if (data.size() < header)
    return fail("file is " + std::to_string(data.size()) + " bytes, shorter than the " +
                std::to_string(header) + "-byte " + song.form + " header");
  if (std::memcmp(data.data() + 4, "LeOnArD!", 8) != 0)
    return fail("the check string after " + song.form + " is not LeOnArD!");
  std::uint32_t numFrames = 0, numDigiDrums = 0, extra = 0;
  readU32BE(data, 12, numFrames);
  readU32BE(data, 16, song.attributes);
  std::size_t cursor = header;
  if (ym4) {
    readU32BE(data, 20, numDigiDrums);
    readU32BE(data, 24, song.loopFrame);
    song.hasClock = false;
    song.rate = 50;
  } else {
    readU16BE(data, 20, numDigiDrums);
    readU32BE(data, 22, song.clock);
    readU16BE(data, 26, song.rate);
    readU32BE(data, 28, song.loopFrame);
    readU16BE(data, 32, extra);
    song.hasClock = true;
    if (extra > data.size() - cursor)
      return fail("extra header data of " + std::to_string(extra) + " bytes runs past the end");
    cursor += extra;
  }
  const std::size_t drumsStart = cursor;
  for (std::uint32_t drum = 1; drum <= numDigiDrums; ++drum) {
    std::uint32_t length = 0;
    if (!readU32BE(data, cursor, length))
      return fail(drumLengthMissing(drum, numDigiDrums, data.size() - cursor));
    cursor += 4;
    if (length > data.size() - cursor)
      return fail(drumTooLong(drum, numDigiDrums, length, data.size() - cursor));
    cursor += length;
  }
  song.numDigiDrums = numDigiDrums;
  song.digiDrums = data.subspan(drumsStart, cursor - drumsStart);
  static const char* const names[3] = {"title", "author", "comment"};
  for (int i = 0; i < 3; ++i)
    if (!takeString(data, cursor, song.strings[i]))
      return fail(std::string("the ") + names[i] + " string has no end before the end of the file");
  const std::size_t left = data.size() - cursor;
  if (numFrames > left / kNumRegs)
    return fail("register data needs 16 x " + std::to_string(numFrames) + " = " +
                std::to_string(std::uint64_t(numFrames) * kNumRegs) + " bytes, " +
                std::to_string(left) + " left");
  song.interleaved = (song.attributes & 1) != 0;
  takeFrames(data.data() + cursor, numFrames, kNumRegs, song.interleaved, song);
  return done();
}

} // namespace

ReadResult readYm(Bytes data, YmSong& song) {
  song = YmSong();
  if (detectForm(data) != SongForm::Ym) return fail("not a YM song");
  song.form = formOf(data);
  if (song.form == "YM2!" || song.form == "YM3!" || song.form == "YM3b")
    return readHeaderless(data, song);
  return readWithHeader(data, song);
}

} // namespace vornal
