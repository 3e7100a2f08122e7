// The compact encoder: every song it writes plays, under the chip rule,
// exactly as the packed song of the same input, frame by frame through its
// loop wraps, with and without pages; its pages hold their items; and what
// it refuses, it refuses with a reason.
#include "compact.h"
#include "convert.h"
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include "vornal/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace vornal {
namespace {

using test::ByteVec;
using Frame = std::array<std::uint8_t, 16>;

// One call of a decoder as a player sees it: what it returned, the
// registers written to the chip and their values.
struct Step {
  int code = 0;
  std::uint16_t mask = 0;
  std::array<std::uint8_t, 14> values{};
  bool operator==(const Step&) const = default;
};

std::string describe(const Step& s) {
  std::ostringstream o;
  o << "code " << s.code << " mask " << std::hex << s.mask << " values";
  for (int r = 0; r < 14; ++r)
    if (s.mask >> r & 1) o << ' ' << r << '=' << int(s.values[std::size_t(r)]);
  return o.str();
}

// Steps through the song, its looped part twice more and into the next wrap.
std::uint32_t stepsOf(const RegView& view) {
  const std::uint32_t n = view.numFrames;
  const std::uint32_t loop = view.loopFrame < n ? view.loopFrame : 0;
  return n + 2 * (n - loop) + 1;
}

// The packed song through the packed decoder, with the chip rule applied
// here: registers 0-13 whose bit is set, 13 not when it holds 0xFF.
std::vector<Step> packedSteps(const ByteVec& ym, const RegView& view) {
  const ByteVec packed = packSong(ym, view);
  vornal_replay r;
  EXPECT_EQ(vornal_replay_open(&r, packed.data(), packed.size()), 0);
  std::uint8_t regs[16] = {};
  std::vector<Step> steps;
  for (std::uint32_t i = 0; i < stepsOf(view); ++i) {
    Step s;
    s.code = vornal_replay_next(&r, regs);
    if (s.code <= 0) break;
    s.mask = std::uint16_t(r.mask & 0x3FFF);
    if (regs[13] == 0xFF) s.mask &= 0x1FFF;
    for (int k = 0; k < 14; ++k)
      if (s.mask >> k & 1) s.values[std::size_t(k)] = regs[k];
    steps.push_back(s);
  }
  return steps;
}

std::vector<Step> compactSteps(const ByteVec& song, std::size_t count) {
  vornal_compact c;
  EXPECT_EQ(vornal_compact_open(&c, song.data(), song.size()), 0);
  std::uint8_t regs[16] = {};
  std::vector<Step> steps;
  for (std::size_t i = 0; i < count; ++i) {
    Step s;
    s.code = vornal_compact_next(&c, regs);
    if (s.code <= 0) break;
    s.mask = c.mask;
    for (int k = 0; k < 14; ++k)
      if (s.mask >> k & 1) s.values[std::size_t(k)] = regs[k];
    steps.push_back(s);
  }
  return steps;
}

// What this file reads in a compact song's bytes, independently of the
// decoder: where its pages and items lie.
struct Layout {
  std::string fault; // the first rule found broken
  std::size_t pages = 0, frames = 0, references = 0, nested = 0;
  std::size_t loopPage = 0, endPage = 0;
  std::vector<std::size_t> pageFill; // bytes up to and with each page's last item
};

Layout readLayout(const ByteVec& song, std::uint32_t pageBytes) {
  Layout l;
  const LayoutResult prefix = walkPrefix(song);
  if (!prefix.ok) return l.fault = "no prefix", l;
  const std::size_t stream = prefix.view.ymRegStream + 8;
  if (song.size() < stream) return l.fault = "no compact header", l;
  if (!std::equal(song.begin() + std::ptrdiff_t(stream - 8),
                  song.begin() + std::ptrdiff_t(stream - 4),
                  ByteVec{0x76, 0x63, 0x70, 0x01}.begin()))
    return l.fault = "no compact mark", l;
  if (song[stream - 4] != (pageBytes == 0 ? 0 : std::countr_zero(pageBytes)))
    return l.fault = "another page shift", l;
  const std::size_t loop = song[stream - 3] | song[stream - 2] << 8 | song[stream - 1] << 16;
  l.loopPage = pageBytes == 0 ? 0 : loop / pageBytes;
  const ByteVec items(song.begin() + std::ptrdiff_t(stream), song.end());
  std::vector<int> depthAt(items.size(), -1); // per item start: 0 record, 1-2 reference
  const auto maskAt = [&](std::size_t base, std::size_t record) {
    const std::uint8_t g = items[record];
    return g == 0xF0 ? unsigned(items[record + 1] | items[record + 2] << 8)
                     : unsigned(items[base + 1 + 2 * g] | items[base + 2 + 2 * g] << 8);
  };
  std::size_t page = 0;
  for (;;) {
    const std::size_t base = page * pageBytes,
                      end = pageBytes == 0 ? items.size() : base + pageBytes;
    if (base >= items.size()) return l.fault = "a page past the end", l;
    const std::size_t masks = items[base];
    std::size_t pos = base + 1 + 2 * masks;
    ++l.pages;
    for (;;) {
      if (pos >= std::min(end, items.size())) return l.fault = "an item past its page", l;
      const std::uint8_t h = items[pos];
      if (h == 0xFD || h == 0xFE) {
        l.pageFill.push_back(pos + 1 - base);
        if (h == 0xFE) {
          l.endPage = page;
          if (pos + 1 != items.size()) return l.fault = "bytes after the end item", l;
          return l;
        }
        if (pageBytes == 0) return l.fault = "a next-page item without pages", l;
        break;
      }
      if (h == 0xFC) {
        if (pos + 4 > end) return l.fault = "a reference crossing its page", l;
        const std::size_t d = items[pos + 1] | items[pos + 2] << 8, c = items[pos + 3];
        if (d == 0 || d > pos - base || c == 0) return l.fault = "a reference out of its page", l;
        std::size_t at = pos - d;
        int depth = 1;
        for (std::size_t k = 0; k < c; ++k) {
          if (at >= pos || depthAt[at] < 0) return l.fault = "a reference not on an item", l;
          if (depthAt[at] == 2) return l.fault = "a reference replaying a replaying one", l;
          if (depthAt[at] == 1) {
            // A run opened inside a run: its frame is a small one.
            const std::size_t first = at - (items[at + 1] | items[at + 2] << 8);
            if (std::popcount(maskAt(base, first)) > 9)
              return l.fault = "a run inside a run before a frame of more than 9 registers", l;
            depth = 2;
            at += 4;
            continue;
          }
          const std::uint8_t g = items[at];
          const unsigned mask = maskAt(base, at);
          at += (g == 0xF0 ? 3 : 1) + std::size_t(std::popcount(mask));
        }
        if (at > pos) return l.fault = "a reference replaying itself", l;
        depthAt[pos] = depth;
        l.nested += depth == 2;
        ++l.references;
        pos += 4;
        continue;
      }
      if (h > 0xF0 || (h < 0xF0 && h >= masks)) return l.fault = "a byte that starts no item", l;
      const unsigned mask = h == 0xF0 ? items[pos + 1] | items[pos + 2] << 8
                                      : items[base + 1 + 2 * h] | items[base + 2 + 2 * h] << 8;
      if (mask & 0xC000) return l.fault = "a mask of registers 14 or 15", l;
      const std::size_t length = (h == 0xF0 ? 3 : 1) + std::size_t(std::popcount(mask));
      if (pos + length > end) return l.fault = "a record crossing its page", l;
      depthAt[pos] = 0;
      ++l.frames;
      pos += length;
    }
    ++page;
  }
}

SongPlan planOf(std::vector<Frame> frames, std::uint16_t loop) {
  SongPlan plan;
  plan.frames = std::move(frames);
  plan.loopFrame = loop;
  return plan;
}

std::vector<Frame> randomFrames(std::uint32_t n, std::uint32_t seed, int perFrame) {
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return std::uint8_t(state >> 11);
  };
  std::vector<Frame> frames(n);
  Frame cur{};
  for (auto& f : frames) {
    for (int k = 0; k < perFrame; ++k)
      cur[next() % 16] = next() % 5 == 0 ? 0xFF : next();
    f = cur;
  }
  return frames;
}

// A phrase repeated inside a section that is repeated: references of both
// depths.
// Frames that change all 14 registers of the chip, each from the last.
std::vector<Frame> fullFrames(std::uint32_t n, std::uint32_t seed) {
  std::vector<Frame> frames(n);
  for (std::uint32_t k = 0; k < n; ++k)
    for (int r = 0; r < 14; ++r)
      frames[k][std::size_t(r)] = std::uint8_t(((seed * 7 + k) * 17 + std::uint32_t(r)) & 0x7F);
  return frames;
}

// A phrase of 9 frames four times, then a bridge of 4, twice in each of
// three sections.
std::vector<Frame> nestedFrames(std::uint32_t seed, int perFrame = 16) {
  const auto make = [&](std::uint32_t n, std::uint32_t s) {
    return perFrame == 14 ? fullFrames(n, s) : randomFrames(n, s, perFrame);
  };
  const std::vector<Frame> phrase = make(9, seed);
  std::vector<Frame> frames;
  for (int section = 0; section < 3; ++section) {
    const std::vector<Frame> bridge = make(4, seed + 1 + std::uint32_t(section));
    for (int twice = 0; twice < 2; ++twice) {
      for (int i = 0; i < 4; ++i)
        frames.insert(frames.end(), phrase.begin(), phrase.end());
      frames.insert(frames.end(), bridge.begin(), bridge.end());
    }
  }
  return frames;
}

// Checks one song at one page size; `what` names it in failures.
void expectExact(const ByteVec& ym, std::uint32_t pageBytes, const std::string& what,
                 Layout* layoutOut = nullptr) {
  SCOPED_TRACE(what + ", pages of " + std::to_string(pageBytes));
  const LayoutResult layout = walkLayout(ym);
  ASSERT_TRUE(layout.ok) << layout.error;
  const CompactResult compact = compactSong(ym, layout.view, pageBytes);
  ASSERT_TRUE(compact.ok) << compact.error;
  EXPECT_EQ(vornal_compact_check(compact.bytes.data(), compact.bytes.size()), 0);
  // The prefix is the input's, byte for byte.
  ASSERT_GE(compact.bytes.size(), layout.view.ymRegStream);
  EXPECT_TRUE(std::equal(ym.begin(), ym.begin() + std::ptrdiff_t(layout.view.ymRegStream),
                         compact.bytes.begin()));
  const Layout l = readLayout(compact.bytes, pageBytes);
  EXPECT_EQ(l.fault, "");
  if (pageBytes != 0) {
    // Every page but the last is whole.
    const std::size_t streamBytes = compact.bytes.size() - layout.view.ymRegStream - 8;
    EXPECT_EQ((streamBytes + pageBytes - 1) / pageBytes, l.pages);
    for (std::size_t fill : l.pageFill)
      EXPECT_LE(fill, pageBytes);
  }
  const std::vector<Step> want = packedSteps(ym, layout.view);
  const std::vector<Step> got = compactSteps(compact.bytes, stepsOf(layout.view));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "step " << i << ": " << describe(got[i]) << " instead of "
                               << describe(want[i]);
  if (layoutOut != nullptr) *layoutOut = l;
}

// ---------------------------------------------------------------------------

struct Case {
  const char* what;
  SongPlan plan;
};

std::vector<Case> generatedSongs() {
  return {
      {"example tune, loop 48", exampleTune(250, 48)},
      {"example tune, loop 0", exampleTune(600, 0)},
      {"example tune, loop at the last frame", exampleTune(300, 299)},
      {"example tune, loop outside", exampleTune(400, 400)},
      {"long example tune, loop 1000", exampleTune(9000, 1000)},
      {"random frames, every register, loop 100", planOf(randomFrames(700, 1, 16), 100)},
      {"one register a frame, loop 3", planOf(randomFrames(3000, 2, 1), 3)},
      {"three registers a frame, loop outside", planOf(randomFrames(2000, 3, 3), 9999)},
      {"nested repeats, loop 5", planOf(nestedFrames(4), 5)},
      {"one frame held, loop 0", planOf(std::vector<Frame>(5000, Frame{}), 0)},
  };
}

TEST(CompactEncoder, GeneratedSongsPlayAsTheirPackedSongsWithAndWithoutPages) {
  for (const Case& c : generatedSongs()) {
    const ByteVec ym = buildSong(c.plan);
    for (const std::uint32_t page : {0u, 16384u, 8192u, 1024u, 256u})
      expectExact(ym, page, c.what);
  }
}

TEST(CompactEncoder, RepeatsBecomeReferencesOfBothDepths) {
  // 78 frames, 9 + 4 x 3 of them new: the rest are replayed. Runs inside
  // runs where the frames change a few registers; where they change them
  // all, only runs of the top level (a frame call opens no two runs before
  // a large frame).
  Layout small, large;
  expectExact(buildSong(planOf(nestedFrames(7, 2), 5)), 0, "nested repeats, small frames", &small);
  EXPECT_GT(small.nested, 0u);
  EXPECT_GT(small.references, small.nested);
  EXPECT_LT(small.frames, 40u);
  expectExact(buildSong(planOf(nestedFrames(7, 14), 5)), 0, "nested repeats, full frames", &large);
  EXPECT_EQ(large.nested, 0u);
  EXPECT_GT(large.references, 0u);
  EXPECT_LT(large.frames, 40u);
  // A held frame: a few records and references, under a tenth of a byte
  // per frame, with or without pages.
  const ByteVec held = buildSong(planOf(std::vector<Frame>(5000, Frame{}), 0));
  const RegView view = walkLayout(held).view;
  for (const std::uint32_t page : {0u, 256u}) {
    expectExact(held, page, "held");
    const CompactResult c = compactSong(held, view, page);
    EXPECT_LT(c.bytes.size() - view.ymRegStream, 500u) << page;
  }
}

TEST(CompactEncoder, ShortSongsAndEveryLoopKind) {
  struct Short {
    std::uint32_t frames;
    std::uint16_t loop;
  };
  for (const Short s : {Short{0, 0}, Short{0, 5}, Short{1, 0}, Short{1, 1}, Short{1, 700},
                        Short{2, 0}, Short{2, 1}, Short{2, 2}, Short{2, 65535}, Short{3, 2}}) {
    const std::string what = std::to_string(s.frames) + " frames, loop " + std::to_string(s.loop);
    const ByteVec ym = buildSong(planOf(randomFrames(s.frames, s.frames + s.loop, 16), s.loop));
    for (const std::uint32_t page : {0u, 256u})
      expectExact(ym, page, what);
  }
}

TEST(CompactEncoder, ASongOfNoFramesIsATableAndTheEnd) {
  const ByteVec ym = buildSong(planOf({}, 0));
  const RegView view = walkLayout(ym).view;
  const CompactResult c = compactSong(ym, view, 0);
  ASSERT_TRUE(c.ok) << c.error;
  const ByteVec tail(c.bytes.begin() + std::ptrdiff_t(view.ymRegStream), c.bytes.end());
  EXPECT_EQ(tail, (ByteVec{0x76, 0x63, 0x70, 0x01, 0, 1, 0, 0, 0, 0xFE}));
}

// The loop frame's record first on a page, and last: found by trying every
// loop frame of a song of many small pages.
TEST(CompactEncoder, LoopsOnThePageBoundaries) {
  const std::vector<Frame> frames = randomFrames(120, 9, 4);
  int first = 0, last = 0;
  for (std::uint16_t loop = 0; loop < 120; ++loop) {
    const ByteVec ym = buildSong(planOf(frames, loop));
    const RegView view = walkLayout(ym).view;
    const CompactResult c = compactSong(ym, view, 256);
    ASSERT_TRUE(c.ok) << c.error;
    const std::size_t stream = view.ymRegStream + 8;
    const std::size_t at = c.bytes[stream - 3] | c.bytes[stream - 2] << 8;
    const std::size_t page = at / 256 * 256;
    const bool atStart = at == page + 1 + 2 * c.bytes[stream + page];
    // The record is the last item of its page.
    std::size_t mask = 0;
    const std::uint8_t h = c.bytes[stream + at];
    const std::size_t table = stream + page + 1;
    mask = h == 0xF0 ? c.bytes[stream + at + 1] | c.bytes[stream + at + 2] << 8
                     : c.bytes[table + 2 * h] | c.bytes[table + 2 * h + 1] << 8;
    const std::size_t after = at + (h == 0xF0 ? 3 : 1) + std::size_t(std::popcount(mask));
    const bool atEnd = c.bytes[stream + after] == 0xFD;
    if ((atStart && at >= 256 && first < 3) || (atEnd && last < 3)) {
      first += atStart && at >= 256;
      last += atEnd;
      expectExact(ym, 256, "loop " + std::to_string(loop));
    }
  }
  EXPECT_GT(first, 0) << "no loop frame opened a page after the first";
  EXPECT_GT(last, 0) << "no loop frame ended a page";
}

TEST(CompactEncoder, RefusesWhatTheCompactFormCannotHold) {
  const ByteVec song = buildSong(exampleTune(100, 10));
  const RegView view = walkLayout(song).view;
  for (const std::uint32_t page : {1u, 128u, 255u, 257u, 1000u, 131072u, 0x80000000u}) {
    const CompactResult c = compactSong(song, view, page);
    EXPECT_FALSE(c.ok) << page;
    EXPECT_TRUE(c.bytes.empty());
    EXPECT_NE(c.error.find(std::to_string(page)), std::string::npos) << c.error;
  }
  // A frame count or loop frame past 16 bits, where the packed form reads
  // only the low half.
  ByteVec big = song;
  big[13] = 1;
  EXPECT_FALSE(compactSong(big, walkLayout(big).view, 0).ok);
  ByteVec farLoop = song;
  farLoop[29] = 1;
  const CompactResult c = compactSong(farLoop, walkLayout(farLoop).view, 0);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "the loop frame is past 65535");
  // A view the song does not hold.
  RegView wrong = view;
  wrong.numFrames += 1;
  EXPECT_FALSE(compactSong(song, wrong, 0).ok);
}

// ---------------------------------------------------------------------------
// Real songs, converted by vornal-ym's converter as a user would before
// compacting.

const std::string kRealSongs = std::string(VORNAL_SOURCE_DIR) + "/../shared/realsongs/ym";

TEST(CompactEncoderRealSongs, EverySongPlaysAsItsPackedSongWithAndWithoutPages) {
  if (!std::filesystem::is_directory(kRealSongs))
    GTEST_SKIP() << "no real songs: " << kRealSongs << " is absent";
  int songs = 0, skipped = 0;
  std::vector<double> perFrame;
  for (const std::string& name : test::listDir(kRealSongs)) {
    const ByteVec input = test::readFile(kRealSongs + "/" + name);
    ByteVec ym;
    ConvertReport report;
    if (!convertSong(input, ConvertOptions{}, ym, report).ok) {
      ++skipped; // refused by the converter, or an archive this build cannot open
      continue;
    }
    const RegView view = walkLayout(ym).view;
    for (const std::uint32_t page : {0u, 16384u, 8192u})
      expectExact(ym, page, name);
    if (view.numFrames >= 50) {
      const CompactResult c = compactSong(ym, view, 0);
      perFrame.push_back(double(c.bytes.size()) / view.numFrames);
    }
    ++songs;
    if (testing::Test::HasFatalFailure()) return;
  }
  std::sort(perFrame.begin(), perFrame.end());
  std::cout << "[compact] " << songs << " real songs exact with and without pages (" << skipped
            << " not converted); median " << perFrame[perFrame.size() / 2]
            << " bytes per frame over the " << perFrame.size() << " of 50 frames or more\n";
  EXPECT_GT(songs, 0);
}

// Writes docs/compact-size.md's tables to standard output. Not part of the
// suite: run it with
//   vornal_tests --gtest_also_run_disabled_tests --gtest_filter='*SizeTable'
TEST(CompactEncoderRealSongs, DISABLED_SizeTable) {
  if (!std::filesystem::is_directory(kRealSongs))
    GTEST_SKIP() << "no real songs: " << kRealSongs << " is absent";
  struct Row {
    std::string name;
    std::uint32_t frames;
    std::size_t plain, compact, paged;
  };
  std::vector<Row> rows;
  for (const std::string& name : test::listDir(kRealSongs)) {
    const ByteVec input = test::readFile(kRealSongs + "/" + name);
    ByteVec ym;
    ConvertReport report;
    if (!convertSong(input, ConvertOptions{}, ym, report).ok) continue;
    const RegView view = walkLayout(ym).view;
    if (view.numFrames < 50) continue;
    const CompactResult c = compactSong(ym, view, 0), p = compactSong(ym, view, 16384);
    ASSERT_TRUE(c.ok && p.ok) << name;
    rows.push_back(
        {name, view.numFrames, packSong(ym, view).size(), c.bytes.size(), p.bytes.size()});
  }
  ASSERT_FALSE(rows.empty());
  auto figures = [&](std::size_t Row::*field) {
    std::vector<double> v;
    double bytes = 0, frames = 0;
    for (const Row& r : rows) {
      v.push_back(double(r.*field) / r.frames);
      bytes += double(r.*field);
      frames += r.frames;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    const double p90 = v[(9 * n + 9) / 10 - 1]; // nearest rank
    char line[160];
    std::snprintf(line, sizeof line, "| %.2f | %.2f | %.2f |", median, p90, bytes / frames);
    return std::string(line);
  };
  std::printf("%zu songs\n\n| form | median | 90th percentile | total |\n|---|---|---|---|\n",
              rows.size());
  std::printf("| plain (vornal) %s\n", figures(&Row::plain).c_str());
  std::printf("| compact %s\n", figures(&Row::compact).c_str());
  std::printf("| compact, 16 KiB pages %s\n\n", figures(&Row::paged).c_str());
  std::printf("| song | frames | plain | compact | 16 KiB pages | plain B/f | compact B/f | "
              "16 KiB B/f |\n|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows)
    std::printf("| %s | %u | %zu | %zu | %zu | %.2f | %.2f | %.2f |\n", r.name.c_str(), r.frames,
                r.plain, r.compact, r.paged, double(r.plain) / r.frames,
                double(r.compact) / r.frames, double(r.paged) / r.frames);
}

} // namespace
} // namespace vornal
