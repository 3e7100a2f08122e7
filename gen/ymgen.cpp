// Writes the songs this project uses: the example tune and the benchmark
// songs. Usage: ymgen example|largest|huge|dense-vgm <output path>
//               ymgen tune <frames> <loop frame> <output path>
//               ymgen seeds <folder>
//               ymgen notes <clock Hz> <rate Hz> <output path>
#include "song_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool writeFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// About 100 MB of VGM as a player logs it, only denser: bursts of AY
// writes (1 to 13 registers, changing values), each burst followed by a
// wait of one of the three kinds, kept short so that the song stays under
// the frame limit at 50 Hz (about 800 s of sound).
std::vector<std::uint8_t> denseVgm() {
  const std::size_t target = 100u * 1000 * 1000;
  std::vector<std::uint8_t> out(0x100, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  out[0] = 'V', out[1] = 'g', out[2] = 'm', out[3] = ' ';
  put32(0x08, 0x171);
  put32(0x34, 0x100 - 0x34);
  put32(0x74, 1789772);
  out.reserve(target + 64);
  std::uint32_t samples = 0, x = 12345;
  for (std::uint32_t burst = 0; out.size() < target; ++burst) {
    const std::uint32_t writes = 1 + burst % 13;
    for (std::uint32_t w = 0; w < writes; ++w) {
      x = x * 1103515245u + 12345u;
      const std::uint8_t reg = std::uint8_t((burst + w * 5) % 14);
      out.insert(out.end(), {0xA0, reg, std::uint8_t(x >> 24)});
    }
    if (burst % 16 == 15) {
      out.insert(out.end(), {0x61, 20, 0}); // wait 20 samples
      samples += 20;
    } else {
      out.push_back(std::uint8_t(0x70 + burst % 8)); // wait 1 to 8 samples
      samples += 1 + burst % 8;
    }
  }
  out.push_back(0x66);
  put32(0x04, std::uint32_t(out.size() - 4));
  put32(0x18, samples);
  return out;
}

// A short VGM: two AY chips, every wait kind, a data block, a loop and a
// GD3 tag. A seed for fuzzing the converter.
std::vector<std::uint8_t> smallVgm() {
  std::vector<std::uint8_t> out(0x80, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  out[0] = 'V', out[1] = 'g', out[2] = 'm', out[3] = ' ';
  put32(0x08, 0x151);
  put32(0x24, 50);
  put32(0x34, 0x80 - 0x34);
  put32(0x74, 0x40000000u | 1789772);
  out.insert(out.end(), {0x67, 0x66, 0x00, 2, 0, 0, 0, 0xAB, 0xCD});
  const std::size_t loop = out.size();
  for (std::uint8_t f = 0; f < 8; ++f) {
    out.insert(out.end(), {0xA0, 0, std::uint8_t(f * 9), 0xA0, 0x88, f, 0xA0, 13, f});
    out.insert(out.end(), {0xA0, 7, 0x38, 0xA0, 8, 15, 0x5A, 1, 2});
    if (f % 3 == 0) out.push_back(0x62);
    if (f % 3 == 1) out.push_back(0x63);
    if (f % 3 == 2) out.insert(out.end(), {0x61, 0x10, 0x03, 0x7F, 0x8F});
  }
  out.push_back(0x66);
  put32(0x1C, std::uint32_t(loop - 0x1C));
  put32(0x14, std::uint32_t(out.size() - 0x14));
  const char16_t* texts[11] = {u"Seed", u"", u"Fuzz", u"", u"MSX", u"", u"vornal", u"", u"2026",
                               u"", u"caf\u00e9"};
  std::vector<std::uint8_t> strings;
  for (const char16_t* t : texts) {
    for (; *t != 0; ++t)
      strings.insert(strings.end(), {std::uint8_t(*t), std::uint8_t(*t >> 8)});
    strings.insert(strings.end(), {0, 0});
  }
  out.insert(out.end(), {'G', 'd', '3', ' ', 0, 1, 0, 0});
  const std::uint32_t length = std::uint32_t(strings.size());
  for (int i = 0; i < 4; ++i)
    out.push_back(std::uint8_t(length >> (8 * i)));
  out.insert(out.end(), strings.begin(), strings.end());
  put32(0x04, std::uint32_t(out.size() - 4));
  return out;
}

// The example tune's first 14 register planes behind another identifier.
std::vector<std::uint8_t> headerless(const char* magic, std::uint32_t frames) {
  const std::vector<std::uint8_t> song = vornal::buildSong(vornal::exampleTune(frames, 0));
  const std::size_t planes = song.size() - 4 - 16 * std::size_t(frames);
  std::vector<std::uint8_t> out(song.begin() + std::ptrdiff_t(planes - 4),
                                song.begin() + std::ptrdiff_t(planes + 14 * std::size_t(frames)));
  std::copy_n(magic, 4, out.begin());
  if (std::strcmp(magic, "YM3b") == 0) out.insert(out.end(), {3, 0, 0, 0});
  return out;
}

// Held notes for pitch and speed checks: channel A alone plays A3, C4, E4,
// A4, C5, E5 and A5, each for one second, then the song loops to frame 0.
// The periods are the nearest ones at `clock`; the song runs at `rate`.
std::vector<std::uint8_t> heldNotes(std::uint32_t clock, std::uint32_t rate) {
  static const double notes[] = {220.0, 261.626, 329.628, 440.0, 523.251, 659.255, 880.0};
  vornal::SongPlan plan;
  plan.name = "held notes";
  plan.comment = std::to_string(clock) + " Hz, " + std::to_string(rate) + " Hz frames";
  for (double hz : notes) {
    const std::uint32_t period = std::uint32_t(clock / (16.0 * hz) + 0.5);
    for (std::uint32_t f = 0; f < rate; ++f) {
      std::array<std::uint8_t, 16> regs{};
      regs[0] = std::uint8_t(period & 0xFF);
      regs[1] = std::uint8_t(period >> 8);
      regs[7] = 0x3E; // tone A only
      regs[8] = 15;
      regs[13] = 0xFF;
      plan.frames.push_back(regs);
    }
  }
  std::vector<std::uint8_t> song = vornal::buildSong(plan);
  // The builder writes 2 MHz and 50 Hz: put the song's own in.
  for (int i = 0; i < 4; ++i)
    song[22 + std::size_t(i)] = std::uint8_t(clock >> (24 - 8 * i));
  song[26] = std::uint8_t(rate >> 8);
  song[27] = std::uint8_t(rate);
  return song;
}

} // namespace

int main(int argc, char** argv) {
  const bool tune = argc == 5 && std::strcmp(argv[1], "tune") == 0;
  const bool notes = argc == 5 && std::strcmp(argv[1], "notes") == 0;
  if (argc != 3 && !tune && !notes) {
    std::fprintf(stderr, "usage: ymgen example|largest|huge|dense-vgm <output path>\n"
                         "       ymgen seeds <folder>\n"
                         "       ymgen notes <clock Hz> <rate Hz> <output path>\n"
                         "       ymgen tune <frames> <loop frame> <output path>\n");
    return 1;
  }
  const char* outPath = argv[argc - 1];
  if (argc == 5 && std::strcmp(argv[1], "notes") == 0) {
    const std::uint32_t clock = std::uint32_t(std::strtoul(argv[2], nullptr, 10));
    const std::uint32_t rate = std::uint32_t(std::strtoul(argv[3], nullptr, 10));
    if (clock > 0 && rate > 0 && rate <= 1000 && writeFile(outPath, heldNotes(clock, rate)))
      return 0;
    std::fprintf(stderr, "ymgen notes: clock and rate (1-1000) in Hz, then the output path\n");
    return 1;
  }
  if (std::strcmp(argv[1], "seeds") == 0) {
    // Seeds for fuzzing the converter, into the folder given.
    const std::string dir = outPath;
    const bool ok = writeFile((dir + "/small.vgm").c_str(), smallVgm()) &&
                    writeFile((dir + "/song.ym3").c_str(), headerless("YM3!", 20)) &&
                    writeFile((dir + "/song.ym3b").c_str(), headerless("YM3b", 12));
    if (ok) return 0;
    std::perror(outPath);
    return 1;
  }
  if (std::strcmp(argv[1], "dense-vgm") == 0) {
    if (writeFile(outPath, denseVgm())) return 0;
    std::perror(outPath);
    return 1;
  }
  vornal::SongPlan plan;
  if (tune) {
    // A short tune of any length, with a short digidrum: seeds for fuzzing.
    plan = vornal::exampleTune(std::uint32_t(std::strtoul(argv[2], nullptr, 10)),
                               std::uint16_t(std::strtoul(argv[3], nullptr, 10)));
    plan.digidrums[0].resize(8);
  } else if (std::strcmp(argv[1], "example") == 0) {
    plan = vornal::exampleTune(250, 48); // 5 seconds at 50 Hz, looping after the intro
  } else if (std::strcmp(argv[1], "largest") == 0) {
    // The most frames a song can hold, with about 200 KB of digidrums.
    plan = vornal::exampleTune(65535, 300);
    plan.digidrums.assign(20, std::vector<std::uint8_t>(10000, 0x80));
    for (std::size_t d = 0; d < plan.digidrums.size(); ++d)
      for (std::size_t i = 0; i < plan.digidrums[d].size(); ++i)
        plan.digidrums[d][i] = std::uint8_t(i * (d + 3));
  } else if (std::strcmp(argv[1], "huge") == 0) {
    // About 100 MB, nearly all of it one digidrum.
    plan = vornal::exampleTune(15000, 300);
    plan.digidrums.assign(1, std::vector<std::uint8_t>(100u * 1000 * 1000 - 15000 * 16));
    auto& drum = plan.digidrums[0];
    for (std::size_t i = 0; i < drum.size(); ++i)
      drum[i] = std::uint8_t(i * 131 >> 4);
  } else {
    std::fprintf(stderr, "ymgen: unknown song '%s'\n", argv[1]);
    return 1;
  }
  if (!writeFile(outPath, vornal::buildSong(plan))) {
    std::perror(outPath);
    return 1;
  }
  return 0;
}
