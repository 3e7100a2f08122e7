// Writes a song from its frames as an interleaved YM5! (or YM6!) song.
#include "ym_song.h"

namespace vornal {

namespace {

void putU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(std::uint8_t(value >> 8));
  out.push_back(std::uint8_t(value));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  putU16(out, value >> 16);
  putU16(out, value & 0xFFFF);
}

void putText(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

} // namespace

std::vector<std::uint8_t> writeYm(const YmSong& song) {
  const std::uint32_t numFrames = song.numFrames();
  std::vector<std::uint8_t> out;
  out.reserve(34 + song.digiDrums.size() + song.strings[0].size() + song.strings[1].size() +
              song.strings[2].size() + 3 + song.frames.size() + 4);
  putText(out, song.form == "YM6!" ? "YM6!" : "YM5!");
  putText(out, "LeOnArD!");
  putU32(out, numFrames);
  // Interleaved; the digidrum bits go with the digidrums.
  putU32(out, 1 | (song.attributes & 6));
  putU16(out, song.numDigiDrums);
  putU32(out, song.clock);
  putU16(out, song.rate);
  // A loop frame a packed song cannot hold loops to frame 0, as any loop
  // frame at or past the frame count does.
  putU32(out, song.loopFrame > 0xFFFF && song.loopFrame >= numFrames ? numFrames : song.loopFrame);
  putU16(out, 0);
  out.insert(out.end(), song.digiDrums.begin(), song.digiDrums.end());
  for (const std::string& text : song.strings) {
    putText(out, text);
    out.push_back(0);
  }
  const std::size_t planes = out.size();
  out.resize(planes + song.frames.size());
  for (std::uint32_t f = 0; f < numFrames; ++f)
    for (int reg = 0; reg < kNumRegs; ++reg)
      out[planes + std::size_t(reg) * numFrames + f] =
          song.frames[std::size_t(f) * kNumRegs + std::size_t(reg)];
  putText(out, "End!");
  return out;
}

} // namespace vornal
