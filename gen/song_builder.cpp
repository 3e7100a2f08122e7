#include "song_builder.h"

namespace vornal {

namespace {

void putBE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(std::uint8_t(value >> shift));
}

void putString(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

} // namespace

std::vector<std::uint8_t> buildSong(const SongPlan& plan) {
  const std::uint32_t numFrames = std::uint32_t(plan.frames.size());
  const std::string magic = "YM6!LeOnArD!";
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  putBE(out, numFrames, 4);                            // 12: frame count
  putBE(out, 1, 4);                                    // 16: attributes: interleaved
  putBE(out, std::uint32_t(plan.digidrums.size()), 2); // 20: digidrum count
  putBE(out, 2000000, 4);                              // 22: chip clock
  putBE(out, 50, 2);                                   // 26: frame rate
  putBE(out, plan.loopFrame, 4);                       // 28: loop frame
  putBE(out, 0, 2);                                    // 32: extra data size
  for (const auto& drum : plan.digidrums) {
    putBE(out, std::uint32_t(drum.size()), 4);
    out.insert(out.end(), drum.begin(), drum.end());
  }
  putString(out, plan.name);
  putString(out, plan.author);
  putString(out, plan.comment);
  for (int r = 0; r < 16; ++r)
    for (const auto& frame : plan.frames)
      out.push_back(frame[std::size_t(r)]);
  out.insert(out.end(), plan.trailer.begin(), plan.trailer.end());
  return out;
}

SongPlan exampleTune(std::uint32_t numFrames, std::uint16_t loopFrame) {
  // Tone periods of a minor scale at a 2 MHz chip clock.
  static const std::uint16_t scale[8] = {956, 851, 803, 716, 638, 602, 536, 478};
  static const int bass[8] = {0, 0, 5, 5, 3, 3, 4, 4};
  SongPlan plan;
  plan.name = "vornal example";
  plan.author = "vornal generator";
  plan.comment = "made by gen/ymgen";
  plan.loopFrame = loopFrame;
  std::vector<std::uint8_t> drum(400);
  for (std::size_t i = 0; i < drum.size(); ++i)
    drum[i] = std::uint8_t(128 + (127 - int(i * 127 / drum.size())) * ((i * 7 % 13) < 6 ? 1 : -1));
  plan.digidrums.push_back(drum);
  for (std::uint32_t f = 0; f < numFrames; ++f) {
    const std::uint32_t step = f / 6; // one note per 6 frames
    std::array<std::uint8_t, 16> r{};
    const std::uint16_t bassPeriod = std::uint16_t(scale[bass[(step / 8) % 8]] * 2);
    const std::uint16_t arpPeriod = scale[(step * 3 + f % 3) % 8];
    r[0] = std::uint8_t(bassPeriod);
    r[1] = std::uint8_t(bassPeriod >> 8);
    r[2] = std::uint8_t(arpPeriod);
    r[3] = std::uint8_t(arpPeriod >> 8);
    r[4] = 0;
    r[5] = 0;
    r[6] = std::uint8_t(f % 6 < 2 ? 8 : 31);          // noise period
    r[7] = std::uint8_t(step % 4 == 0 ? 0x1C : 0x3C); // mixer: noise on C every 4th step
    r[8] = std::uint8_t(15 - (f % 6) * 2);            // bass decays per note
    r[9] = std::uint8_t(f % 6 == 0 ? 0x10 : 12);      // arpeggio under the envelope at note start
    r[10] = std::uint8_t(step % 4 == 0 ? 15 - f % 6 : 0);
    r[11] = std::uint8_t(0x80 + step % 16);
    r[12] = 0x02;
    r[13] = std::uint8_t(f % 6 == 0 ? 0x0E : 0xFF); // 0xFF: envelope shape left alone
    r[14] = 0xFF;
    r[15] = std::uint8_t(step % 8 == 0 ? 1 : 0);
    plan.frames.push_back(r);
  }
  return plan;
}

} // namespace vornal
