// Writes the songs that the assembly replay routines are checked with, each
// packed and compact, with the frames the C decoder gives for each: the
// reference every routine must match, step for step, through at least one
// loop wrap.
//
// Usage: player-songs OUTDIR
//   OUTDIR/list.txt    one line per song: NAME STEPS SIZE FITS8 NUMFRAMES LOOPFRAME
//   OUTDIR/NAME.pk     the packed song
//   OUTDIR/NAME.ref    STEPS lines "mmmm rr..rr": the change mask and all 16
//                      registers after each call, from a zeroed register array
//   OUTDIR/compact.txt one line per compact song:
//                      NAME STEPS SIZE FITS8 NUMFRAMES LOOPFRAME PAGEBYTES
//   OUTDIR/NAME.vc     the compact song: NAME is the packed song's name, and
//                      -p256 or -p1024 after it for pages of that size
//   OUTDIR/NAME.cref   as .ref, from the compact decoder: the mask holds only
//                      the registers written to the chip
// FITS8 is 1 for songs meant for the 8-bit CPUs too (at most 16384 bytes),
// 0 for songs only a 68000 can hold.
#include "compact.h"
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "vornal/replay.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Frame = std::array<std::uint8_t, 16>;

constexpr std::size_t kMax8BitBytes = 16384;

// A small fixed generator, so that every machine gets the same songs.
struct Rng {
  std::uint32_t state;
  std::uint8_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return std::uint8_t(state >> 11);
  }
};

// What a compact song made for it must show, checked on its form without
// pages and with 256-byte pages.
struct Needs {
  bool nested = false, fullPage = false, loopsBack = false;
};

struct Song {
  std::string what;
  vornal::SongPlan plan;
  Needs needs;
};

vornal::SongPlan planOf(std::vector<Frame> frames, std::uint16_t loopFrame) {
  vornal::SongPlan plan;
  plan.frames = std::move(frames);
  plan.loopFrame = loopFrame;
  return plan;
}

std::vector<Frame> staticFrames(std::uint32_t n, std::uint8_t value) {
  Frame f;
  f.fill(value);
  return std::vector<Frame>(n, f);
}

std::vector<Frame> randomFrames(std::uint32_t n, std::uint32_t seed) {
  Rng rng{seed};
  std::vector<Frame> frames(n);
  for (auto& f : frames)
    for (auto& v : f)
      v = rng.next();
  return frames;
}

// Each frame changes `perFrame` registers chosen at random; some values 0xFF.
std::vector<Frame> sparseFrames(std::uint32_t n, int perFrame, std::uint32_t seed) {
  Rng rng{seed};
  std::vector<Frame> frames(n);
  Frame cur{};
  for (auto& v : cur)
    v = rng.next();
  for (auto& f : frames) {
    for (int k = 0; k < perFrame; ++k) {
      const int reg = rng.next() % 16;
      cur[std::size_t(reg)] = rng.next() % 4 == 0 ? 0xFF : rng.next();
    }
    f = cur;
  }
  return frames;
}

// Frames that change exactly the registers of `masks`, in turn.
std::vector<Frame> maskedFrames(const std::vector<std::uint16_t>& masks, std::uint32_t n) {
  std::vector<Frame> frames(n);
  Frame cur{};
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint16_t mask = masks[i % masks.size()];
    for (int r = 0; r < 16; ++r)
      if (mask >> r & 1) cur[std::size_t(r)] = std::uint8_t(cur[std::size_t(r)] + 1 + r);
    frames[i] = cur;
  }
  return frames;
}

// Random frames in registers 0-8 only, the others held (13 at 0xFF, no
// envelope write): vornal-compact opens a run inside a run only before a
// frame of at most 9 registers.
std::vector<Frame> lowRandomFrames(std::uint32_t n, std::uint32_t seed) {
  std::vector<Frame> frames = randomFrames(n, seed);
  for (auto& f : frames) {
    for (std::size_t r = 9; r < 16; ++r)
      f[r] = 0x0A;
    f[13] = 0xFF;
  }
  return frames;
}

// A phrase of `phrase` random frames played `inner` times, then a bridge;
// that whole section played `outer` times, each time with another bridge:
// runs that recur inside runs that recur.
std::vector<Frame> nestedFrames(std::uint32_t phrase, std::uint32_t inner, std::uint32_t outer,
                                std::uint32_t seed) {
  const std::vector<Frame> tune = lowRandomFrames(phrase, seed);
  std::vector<Frame> frames;
  for (std::uint32_t o = 0; o < outer; ++o)
    for (std::uint32_t twice = 0; twice < 2; ++twice) {
      for (std::uint32_t i = 0; i < inner; ++i)
        frames.insert(frames.end(), tune.begin(), tune.end());
      const std::vector<Frame> bridge = lowRandomFrames(3, seed * 100 + o);
      frames.insert(frames.end(), bridge.begin(), bridge.end());
    }
  return frames;
}

std::vector<Song> songs() {
  std::vector<Song> s;
  auto add = [&](std::string what, vornal::SongPlan plan, Needs needs = {}) {
    s.push_back({std::move(what), std::move(plan), needs});
  };

  add("the example song", vornal::exampleTune(250, 48));
  add("example, loop at frame 0", vornal::exampleTune(250, 0));
  add("example, loop outside", vornal::exampleTune(250, 250));
  add("example, loop at the last frame", vornal::exampleTune(120, 119));

  // The shortest songs, with every kind of loop.
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> shortSongs = {
      {1, 0}, {1, 1}, {1, 700}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
  for (const auto& [n, loop] : shortSongs)
    add(std::to_string(n) + " random frames, loop " + std::to_string(loop),
        planOf(randomFrames(n, 7 + n * 31 + loop), loop));

  add("static, loop 0", planOf(staticFrames(40, 0x00), 0));
  add("static 0xFF, loop 20", planOf(staticFrames(40, 0xFF), 20));
  add("static, loop outside", planOf(staticFrames(40, 0x55), 41));

  add("random, loop 0", planOf(randomFrames(300, 1), 0));
  add("random, loop 150", planOf(randomFrames(300, 2), 150));
  add("random, loop outside", planOf(randomFrames(300, 3), 65535));
  add("random, loop at the last frame", planOf(randomFrames(300, 4), 299));

  add("sparse 1 per frame, loop 10", planOf(sparseFrames(400, 1, 5), 10));
  add("sparse 3 per frame, loop 0", planOf(sparseFrames(400, 3, 6), 0));
  add("sparse 8 per frame, loop outside", planOf(sparseFrames(400, 8, 7), 500));

  // Every single-register mask, and masks that straddle the two mask bytes.
  std::vector<std::uint16_t> single;
  for (int r = 0; r < 16; ++r)
    single.push_back(std::uint16_t(1u << r));
  add("one register at a time, loop 3", planOf(maskedFrames(single, 64), 3));
  add("mask patterns, loop 17", planOf(maskedFrames({0x0000, 0x00FF, 0xFF00, 0x8001, 0x7FFE, 0x5555,
                                                     0xAAAA, 0x0180, 0xFFFF, 0x4000, 0x0002},
                                                    99),
                                       17));

  // Prefixes of odd and even length: records at odd addresses.
  {
    auto plan = planOf(randomFrames(60, 8), 30);
    plan.name = "odd";
    plan.author = "";
    plan.comment = "";
    add("prefix of odd length", plan);
  }
  {
    auto plan = planOf(randomFrames(60, 9), 30);
    plan.name = "even";
    plan.author = "";
    plan.comment = "";
    add("prefix of even length", plan);
  }
  {
    auto plan = planOf(sparseFrames(200, 4, 10), 100);
    plan.digidrums = {
        std::vector<std::uint8_t>(1001, 0x80), {}, std::vector<std::uint8_t>(3, 0x7F)};
    plan.name = std::string(300, 'n');
    plan.author = std::string(255, 'a');
    plan.comment = std::string(1000, 'c');
    add("digidrums and long strings", plan);
  }

  // Loop records far into the song; on the 8-bit CPUs still under 16 KiB.
  add("random, loop record near 12 KiB", planOf(randomFrames(800, 11), 700));

  // Only a 68000 can hold these: the loop record lies past 64 KiB, so the
  // 16-bit loop offset field holds only part of its offset.
  add("random, loop record past 64 KiB", planOf(randomFrames(6000, 12), 5000));
  add("random, loop record past 128 KiB", planOf(randomFrames(9000, 13), 8999));
  {
    auto plan = planOf(sparseFrames(5000, 2, 14), 4000);
    plan.digidrums = {std::vector<std::uint8_t>(70001, 0x42)};
    add("70 KB digidrum, loop 4000", plan);
  }

  // Frame counts and loop frames whose low byte is 0, and their neighbours:
  // a routine that tests or counts a 16-bit number by one of its bytes takes
  // a loop frame of 256 for 0, or a count of 256 for none. 600 random frames
  // still fit the 8-bit CPUs.
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> lowByteZero = {
      {256, 0},   {256, 255}, {256, 256}, {257, 1},   {257, 255}, {257, 256}, {257, 257},
      {300, 255}, {300, 256}, {300, 257}, {600, 511}, {600, 512}, {600, 513}};
  for (const auto& [n, loop] : lowByteZero)
    add(std::to_string(n) + " random frames, loop " + std::to_string(loop),
        planOf(randomFrames(n, 41 + n * 7 + loop), loop));
  // The same at the top of the range; one register changes per frame, so that
  // 65296 frames pack into about 200 KB (a 68000 only).
  for (const std::uint16_t loop : {0xFEFF, 0xFF00, 0xFF01})
    add("65296 sparse frames, loop " + std::to_string(loop),
        planOf(sparseFrames(65296, 1, loop), loop));

  // For the compact form: runs that recur inside runs that recur, so that
  // references replay references (two deep); a loop on the first page of a
  // song of many small pages; records of two bytes that fill a page to its
  // last byte. main() checks that each compact song has what it is for.
  add("nested repeats, loop 5", planOf(nestedFrames(7, 3, 4, 23), 5), {true, false, true});
  add("nested repeats, loop outside", planOf(nestedFrames(5, 4, 6, 24), 2000),
      {true, false, false});
  add("one register counting, loop 3", planOf(maskedFrames({0x0001}, 700), 3), {false, true, true});
  return s;
}

// What a compact song is made of, read from its bytes.
struct CompactShape {
  bool nested = false;    // a reference replays a reference
  bool fullPage = false;  // a page's next-page item is its last byte
  bool loopsBack = false; // the loop frame lies on an earlier page than the end
  bool ok = false;
};

CompactShape shapeOf(const std::vector<std::uint8_t>& song, std::uint32_t pageBytes) {
  CompactShape shape;
  const vornal::LayoutResult prefix = vornal::walkPrefix(vornal::Bytes(song));
  if (!prefix.ok) return shape;
  const std::size_t stream = prefix.view.ymRegStream + 8;
  const std::size_t loop =
      stream + (song[stream - 3] | song[stream - 2] << 8 | song[stream - 1] << 16);
  std::vector<bool> isReference(song.size(), false);
  std::size_t page = stream;
  for (;;) {
    std::size_t pos = page + 1 + 2 * std::size_t(song.at(page));
    const std::uint8_t* dict = &song[page + 1];
    for (;;) {
      const std::uint8_t h = song.at(pos);
      if (h == 0xFC) {
        const std::size_t from = pos - (song.at(pos + 1) | song.at(pos + 2) << 8);
        std::size_t at = from;
        for (unsigned k = 0; k < song.at(pos + 3); ++k) {
          if (isReference[at]) shape.nested = true;
          const std::uint8_t g = song.at(at);
          if (g == 0xFC) {
            at += 4;
            continue;
          }
          const unsigned mask = g == 0xF0 ? song.at(at + 1) | song.at(at + 2) << 8
                                          : dict[2 * g] | dict[2 * g + 1] << 8;
          at += (g == 0xF0 ? 3 : 1) + std::size_t(std::popcount(mask));
        }
        isReference[pos] = true;
        pos += 4;
        continue;
      }
      if (h == 0xFD) {
        if (pos - page == pageBytes - 1) shape.fullPage = true;
        page += pageBytes;
        break;
      }
      if (h == 0xFE) {
        shape.loopsBack =
            pageBytes != 0 && (loop - stream) / pageBytes < (pos - stream) / pageBytes;
        shape.ok = true;
        return shape;
      }
      const unsigned mask =
          h == 0xF0 ? song.at(pos + 1) | song.at(pos + 2) << 8 : dict[2 * h] | dict[2 * h + 1] << 8;
      pos += (h == 0xF0 ? 3 : 1) + std::size_t(std::popcount(mask));
    }
  }
}

// What a song's needs find missing in its compact form with `pageBytes`.
std::string needsMet(const Needs& needs, std::uint32_t pageBytes, const CompactShape& shape) {
  if (!shape.ok) return "items this program cannot follow";
  if (pageBytes == 1024) return "";
  if (needs.nested && !shape.nested) return "no reference that replays a reference";
  if (pageBytes == 256 && needs.fullPage && !shape.fullPage)
    return "no page filled to its last byte";
  if (pageBytes == 256 && needs.loopsBack && !shape.loopsBack)
    return "its loop frame on the last page";
  return "";
}

std::string refLine(std::uint16_t mask, const std::uint8_t regs[16]) {
  char line[64];
  int n = std::snprintf(line, sizeof line, "%04x ", unsigned(mask));
  for (int r = 0; r < 16; ++r)
    n += std::snprintf(line + n, sizeof line - std::size_t(n), "%02x", unsigned(regs[r]));
  return std::string(line) + "\n";
}

bool writeFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: player-songs OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string list, compactList;
  int index = 0;
  for (const Song& song : songs()) {
    const std::vector<std::uint8_t> ym = vornal::buildSong(song.plan);
    const vornal::LayoutResult layout = vornal::walkLayout(vornal::Bytes(ym));
    if (!layout.ok) {
      std::fprintf(stderr, "player-songs: %s: %s\n", song.what.c_str(), layout.error.c_str());
      return 1;
    }
    const std::vector<std::uint8_t> packed = vornal::packSong(vornal::Bytes(ym), layout.view);

    // Through the song, through the looped part once more, and one frame
    // into the next wrap.
    const std::uint32_t n = layout.view.numFrames;
    const std::uint32_t loop = layout.view.loopFrame < n ? layout.view.loopFrame : 0;
    const std::uint32_t steps = n + (n - loop) + 1;

    vornal_replay r;
    std::uint8_t regs[16] = {};
    std::string ref;
    if (vornal_replay_open(&r, packed.data(), packed.size()) != 0) {
      std::fprintf(stderr, "player-songs: %s: the decoder rejects it\n", song.what.c_str());
      return 1;
    }
    for (std::uint32_t i = 0; i < steps; ++i) {
      if (vornal_replay_next(&r, regs) <= 0) {
        std::fprintf(stderr, "player-songs: %s: the decoder fails at step %u\n", song.what.c_str(),
                     unsigned(i));
        return 1;
      }
      ref += refLine(r.mask, regs);
    }

    char name[16];
    std::snprintf(name, sizeof name, "s%02d", index++);
    const std::string base = dir + "/" + name;
    if (!writeFile(base + ".pk", packed.data(), packed.size()) ||
        !writeFile(base + ".ref", ref.data(), ref.size())) {
      std::perror(base.c_str());
      return 1;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s %u %zu %d %u %u\n", name, unsigned(steps), packed.size(),
                  packed.size() <= kMax8BitBytes ? 1 : 0, unsigned(n),
                  unsigned(layout.view.loopFrame));
    list += line;

    for (const std::uint32_t pageBytes : {0u, 256u, 1024u}) {
      const vornal::CompactResult compact =
          vornal::compactSong(vornal::Bytes(ym), layout.view, pageBytes);
      const std::string what =
          song.what + (pageBytes != 0 ? ", pages of " + std::to_string(pageBytes) : "");
      if (!compact.ok) {
        std::fprintf(stderr, "player-songs: %s: %s\n", what.c_str(), compact.error.c_str());
        return 1;
      }
      const std::string fault = needsMet(song.needs, pageBytes, shapeOf(compact.bytes, pageBytes));
      if (!fault.empty()) {
        std::fprintf(stderr, "player-songs: %s: the compact song has %s\n", what.c_str(),
                     fault.c_str());
        return 1;
      }
      vornal_compact c;
      std::uint8_t cregs[16] = {};
      std::string cref;
      if (vornal_compact_open(&c, compact.bytes.data(), compact.bytes.size()) != 0) {
        std::fprintf(stderr, "player-songs: %s: the compact decoder rejects it\n", what.c_str());
        return 1;
      }
      for (std::uint32_t i = 0; i < steps; ++i) {
        if (vornal_compact_next(&c, cregs) <= 0) {
          std::fprintf(stderr, "player-songs: %s: the compact decoder fails at step %u\n",
                       what.c_str(), unsigned(i));
          return 1;
        }
        cref += refLine(c.mask, cregs);
      }
      const std::string cname =
          std::string(name) + (pageBytes != 0 ? "-p" + std::to_string(pageBytes) : "");
      if (!writeFile(dir + "/" + cname + ".vc", compact.bytes.data(), compact.bytes.size()) ||
          !writeFile(dir + "/" + cname + ".cref", cref.data(), cref.size())) {
        std::perror((dir + "/" + cname).c_str());
        return 1;
      }
      std::snprintf(line, sizeof line, "%s %u %zu %d %u %u %u\n", cname.c_str(), unsigned(steps),
                    compact.bytes.size(), compact.bytes.size() <= kMax8BitBytes ? 1 : 0,
                    unsigned(n), unsigned(layout.view.loopFrame), unsigned(pageBytes));
      compactList += line;
    }
  }
  if (!writeFile(dir + "/list.txt", list.data(), list.size()) ||
      !writeFile(dir + "/compact.txt", compactList.data(), compactList.size())) {
    std::perror(dir.c_str());
    return 1;
  }
  return 0;
}
