// The compact-form decoder on songs made by hand: dictionary and given
// masks, references one and two deep, pages and the loop wrap; damaged
// songs, which the whole-song check refuses with their code while
// vornal_compact_next stays inside the song; and the two forms told apart.
#include "compact_builder.h"
#include "test_util.h"
#include "vornal/replay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vornal {
namespace {

using namespace vornal::test;
using Regs = std::array<std::uint8_t, 16>;

// A heap block of exactly the song's size, so that a sanitizer build
// catches a read one byte past its end.
struct Exact {
  explicit Exact(const ByteVec& bytes)
      : data(new std::uint8_t[bytes.size() + 1]), size(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
};

struct Played {
  std::vector<int> codes; // one per frame decoded
  std::vector<std::uint16_t> frames, masks;
  std::vector<Regs> regs;
  int error = 0; // open's or next's error, which then sticks
};

Played play(const ByteVec& song, std::size_t steps) {
  const Exact exact(song);
  Played p;
  vornal_compact c;
  Regs regs{};
  int code = vornal_compact_open(&c, exact.data.get(), exact.size);
  for (std::size_t step = 0; step < steps && code >= 0; ++step) {
    code = vornal_compact_next(&c, regs.data());
    if (code <= 0) break;
    p.codes.push_back(code);
    p.frames.push_back(c.frame);
    p.masks.push_back(c.mask);
    p.regs.push_back(regs);
  }
  if (code < 0) {
    p.error = code;
    EXPECT_EQ(vornal_compact_next(&c, regs.data()), code) << "the error sticks";
  }
  return p;
}

int check(const ByteVec& song) {
  const Exact exact(song);
  return vornal_compact_check(exact.data.get(), exact.size);
}

// The song must play `pass` (frame i writes pass[i]) and then loop at
// `loop`, twice round and one frame more, and pass the whole-song check.
void expectPlays(const ByteVec& song, const std::vector<Writes>& pass, std::size_t loop) {
  const std::size_t n = pass.size(), steps = n + 2 * (n - loop) + 1;
  const Played p = play(song, steps);
  ASSERT_EQ(p.error, 0);
  ASSERT_EQ(p.codes.size(), steps);
  Regs regs{};
  for (std::size_t step = 0; step < steps; ++step) {
    const bool wrap = step >= n && (step - n) % (n - loop) == 0;
    const std::size_t f = step < n ? step : loop + (step - n) % (n - loop);
    apply(pass[f], regs);
    EXPECT_EQ(p.codes[step], wrap ? VORNAL_REPLAY_WRAPPED : VORNAL_REPLAY_FRAME) << step;
    EXPECT_EQ(p.frames[step], f) << step;
    EXPECT_EQ(p.masks[step], pass[f].mask) << step;
    EXPECT_EQ(p.regs[step], regs) << step;
  }
  EXPECT_EQ(check(song), 0);
}

// One page: frame records through the dictionary and with their mask
// given, looping at frame 1, whose key frame leaves the envelope alone.
struct MaskSong {
  CompactStream s{0, {0x0001, 0x0102}};
  std::vector<Writes> pass = {keyFrame(0x10), keyFrame(0x20, false), {0x0001, 0x30},
                              {0x0102, 0x40}, {0x0001, 0x50},        {0x2000, 0x60}};
  std::size_t at[6] = {};
  std::size_t end = 0;
  MaskSong() {
    for (std::size_t f = 0; f < pass.size(); ++f)
      at[f] = s.record(pass[f], f == 4);
    end = s.end();
  }
  ByteVec song() const { return compactSong(s, 6, 1, std::uint32_t(at[1])); }
};

TEST(Compact, DictionaryAndGivenMasksThroughTheWrap) {
  const MaskSong m;
  // The song holds both forms of record.
  EXPECT_EQ(m.s.bytes[m.at[2]], 0x00);
  EXPECT_EQ(m.s.bytes[m.at[3]], 0x01);
  EXPECT_EQ(m.s.bytes[m.at[4]], 0xF0);
  EXPECT_EQ(m.s.bytes[m.at[5]], 0xF0);
  expectPlays(m.song(), m.pass, 1);
}

// One page: records a, b, c, d and references one and two deep.
struct RefSong {
  CompactStream s{0, {0x0001, 0x0002, 0x0004}};
  Writes w0 = keyFrame(0x10), a{0x0001, 0x21}, b{0x0002, 0x22}, c{0x0004, 0x23}, d{0x0008, 0x24};
  std::size_t f0, ra, rb, r1, rc, r2, r3, r4, rd, end;
  std::vector<Writes> pass;
  RefSong() {
    f0 = s.record(w0);
    ra = s.record(a);
    rb = s.record(b);
    r1 = s.reference(ra, 2); // a b
    rc = s.record(c);
    r2 = s.reference(r1, 2); // (a b) c: a reference replaying a reference
    r3 = s.reference(rb, 3); // b (a b) c
    r4 = s.reference(rb, 2); // b (a b): both runs end on one frame
    rd = s.record(d, true);
    end = s.end();
    pass = {w0, a, b, a, b, c, a, b, c, b, a, b, c, b, a, b, d};
  }
  // Looping at frame 0 through a loop frame past the end.
  ByteVec song() const { return compactSong(s, 17, 40, std::uint32_t(f0)); }
};

TEST(Compact, ReferencesOneAndTwoDeep) {
  const RefSong r;
  expectPlays(r.song(), r.pass, 0);
  // The loop frame given as frame 0 plays the same.
  expectPlays(compactSong(r.s, 17, 0, std::uint32_t(r.f0)), r.pass, 0);
}

// Pages of 256 bytes, each with its own dictionary (index 0 is another mask
// on each), references inside pages 0 and 1, and a loop back to page 0.
struct PageSong {
  CompactStream s{256, {0x0001}};
  Writes k0 = keyFrame(0x10), k1 = keyFrame(0x20), f2{0x0001, 0x30}, f3{0x0002, 0x31},
         g0{0x0002, 0x40}, g1{0x0001, 0x41}, h{0x0004, 0x50};
  std::size_t at0, at1, at2, refPage0, page1, atG0, refPage1, page2, atH, end;
  std::vector<Writes> pass = {k0, k1, f2, f3, f2, f3, g0, g1, g0, g1, h};
  PageSong() {
    at0 = s.record(k0);
    at1 = s.record(k1);
    at2 = s.record(f2);
    s.record(f3);
    refPage0 = s.reference(at2, 2);
    s.nextPage({0x0002, 0x0001});
    page1 = 256;
    atG0 = s.record(g0);
    s.record(g1);
    refPage1 = s.reference(atG0, 2);
    s.nextPage({});
    page2 = 512;
    atH = s.record(h);
    end = s.end();
  }
  ByteVec song() const { return compactSong(s, 11, 1, std::uint32_t(at1)); }
};

TEST(Compact, PagesAndTheLoopInAnEarlierPage) {
  const PageSong p;
  EXPECT_EQ(p.s.bytes[p.page1 - 1], kPadding);
  EXPECT_EQ(p.s.bytes[p.atG0], 0x00);
  EXPECT_EQ(p.s.bytes[p.atG0 + 2], 0x01);
  expectPlays(p.song(), p.pass, 1);
}

// Page 0 filled to its last byte: 1 byte of dictionary, 14 key frames of
// 17 bytes and a record of 16, then the next page item at byte 255.
CompactStream fullPage(bool oneMore) {
  CompactStream s(256, {});
  for (int i = 0; i < 14; ++i)
    s.record(keyFrame(std::uint8_t(i)), true);
  s.record(oneMore ? keyFrame(0x70) : keyFrame(0x70, false), true);
  if (!oneMore) {
    s.nextPage({});
    s.record({0x0001, 0x7F}, true);
  }
  s.end();
  return s;
}

TEST(Compact, ItemsFillAPageUpToItsLastByte) {
  const CompactStream s = fullPage(false);
  ASSERT_EQ(s.bytes[255], 0xFD);
  std::vector<Writes> pass;
  for (int i = 0; i < 14; ++i)
    pass.push_back(keyFrame(std::uint8_t(i)));
  pass.push_back(keyFrame(0x70, false));
  pass.push_back({0x0001, 0x7F});
  expectPlays(compactSong(s, 16, 14, 1 + 14 * 17), pass, 14);
}

TEST(Compact, SongWithoutFrames) {
  CompactStream s(0, {});
  const std::size_t end = s.end();
  const ByteVec song = compactSong(s, 0, 0, std::uint32_t(end));
  const Played p = play(song, 3);
  EXPECT_EQ(p.error, 0);
  EXPECT_TRUE(p.codes.empty());
  vornal_compact c;
  std::uint8_t regs[16];
  ASSERT_EQ(vornal_compact_open(&c, song.data(), song.size()), 0);
  EXPECT_EQ(vornal_compact_next(&c, regs), VORNAL_REPLAY_END);
  EXPECT_EQ(check(song), 0);
}

// A packed song of one frame.
ByteVec packedSong() {
  ByteVec p(34, 0);
  p[15] = 1;
  p.insert(p.end(), {'c', 0, 0, 0, 0xFF, 0xFF});
  for (int r = 0; r < 16; ++r)
    p.push_back(std::uint8_t(r));
  return p;
}

TEST(Compact, EachDecoderRefusesTheOtherForm) {
  const ByteVec packed = packedSong(), compact = MaskSong().song();
  EXPECT_EQ(vornal_song_is_compact(packed.data(), packed.size()), 0);
  EXPECT_EQ(vornal_song_is_compact(compact.data(), compact.size()), 1);
  vornal_replay r;
  vornal_compact c;
  std::uint8_t regs[16];
  EXPECT_EQ(vornal_replay_open(&r, packed.data(), packed.size()), 0);
  EXPECT_EQ(vornal_replay_open(&r, compact.data(), compact.size()), VORNAL_REPLAY_WRONG_FORM);
  EXPECT_EQ(vornal_replay_next(&r, regs), VORNAL_REPLAY_WRONG_FORM);
  EXPECT_EQ(vornal_compact_open(&c, packed.data(), packed.size()), VORNAL_REPLAY_WRONG_FORM);
  EXPECT_EQ(vornal_compact_next(&c, regs), VORNAL_REPLAY_WRONG_FORM);
  EXPECT_EQ(check(packed), VORNAL_REPLAY_WRONG_FORM);
  // Another version of the mark is not this form either.
  ByteVec version2 = compact;
  version2[kCompactHeaderAt + 3] = 2;
  EXPECT_EQ(vornal_song_is_compact(version2.data(), version2.size()), 0);
  // The mark is looked for after the prefix only; a prefix cut short is
  // neither form.
  const ByteVec cut(compact.begin(), compact.begin() + 36);
  EXPECT_EQ(vornal_song_is_compact(cut.data(), cut.size()), 0);
  EXPECT_EQ(vornal_replay_open(&r, cut.data(), cut.size()), VORNAL_REPLAY_TRUNCATED);
  EXPECT_EQ(vornal_compact_open(&c, cut.data(), cut.size()), VORNAL_REPLAY_TRUNCATED);
}

// ---- Damaged songs ----

struct DamageCase {
  std::string name;
  ByteVec song;
  int check;   // what the whole-song check says
  int decoder; // the error vornal_compact_next meets, or 0 when it plays on
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

ByteVec with(ByteVec song, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), song.begin() + std::ptrdiff_t(at));
  return song;
}

ByteVec cut(const ByteVec& song, std::size_t size) {
  return ByteVec(song.begin(), song.begin() + std::ptrdiff_t(size));
}

std::vector<DamageCase> damageCases() {
  std::vector<DamageCase> cases;
  const auto add = [&](std::string name, ByteVec song, int checkCode, int decoderCode) {
    cases.push_back({std::move(name), std::move(song), checkCode, decoderCode});
  };
  constexpr int kTruncated = VORNAL_REPLAY_TRUNCATED, kItem = VORNAL_REPLAY_BAD_ITEM,
                kRef = VORNAL_REPLAY_BAD_REF, kSong = VORNAL_REPLAY_BAD_SONG;
  const MaskSong m;
  const ByteVec ms = m.song();
  const std::size_t i = kItemsAt;

  // Data missing.
  add("CutInTheCompactHeader", cut(ms, kItemsAt - 3), kTruncated, kTruncated);
  add("CutInTheDictionary", cut(ms, kItemsAt + 2), kTruncated, kTruncated);
  add("CutInARecord", cut(ms, i + m.at[3] + 2), kTruncated, kTruncated);
  add("CutBeforeTheEnd", cut(ms, ms.size() - 1), kTruncated, kTruncated);

  // Items.
  add("ByteThatStartsNoItem", with(ms, i + m.at[3], {0xF5}), kItem, kItem);
  add("ByteFFStartsNoItem", with(ms, i + m.at[3], {0xFF}), kItem, kItem);
  add("IndexPastTheDictionary", with(ms, i + m.at[3], {0x02}), kItem, kItem);
  add("GivenMaskWithBit14", with(ms, i + m.at[5] + 1, {0x00, 0x60}), kItem, kItem);
  add("UsedMaskWithBit15", with(ms, i + 1, {0x01, 0x80}), kItem, kItem);
  {
    CompactStream s(0, {0x0001, 0x4000}); // the second mask is never used
    const std::size_t at = s.record(keyFrame(1));
    s.record({0x0001, 2});
    s.end();
    add("UnusedMaskWithBit14", compactSong(s, 2, 0, std::uint32_t(at)), kItem, 0);
  }
  add("MoreThan240Masks", with(ms, i, {241}), kItem, kItem);
  {
    // 255 bytes of dictionary leave a page of 256 room for the end item.
    CompactStream s(256, std::vector<std::uint16_t>(127, 0x0001));
    const std::size_t end = s.end();
    const ByteVec song = compactSong(s, 0, 0, std::uint32_t(end));
    add("DictionaryFillsItsPage", song, 0, 0);
    add("DictionaryLargerThanItsPage", with(song, i, {128}), kItem, kItem);
  }
  {
    ByteVec crossing = compactSong(fullPage(true), 15, 0, 1);
    add("RecordEndsOnItsPageEnd", crossing, kItem, kItem);
    CompactStream s(256, {0x0001});
    for (int k = 0; k < 15; ++k)
      s.record(keyFrame(std::uint8_t(k)), true);
    s.end();
    add("RecordCrossesItsPageEnd", compactSong(s, 15, 0, 3), kItem, kItem);
  }
  {
    CompactStream s(0, {});
    const std::size_t at = s.record(keyFrame(1));
    s.bytes.push_back(0xFD);
    s.record(keyFrame(2));
    s.end();
    add("NextPageInASongOfOnePage", compactSong(s, 2, 0, std::uint32_t(at)), kItem, kItem);
  }
  {
    CompactStream s(256, {});
    const std::size_t at = s.record(keyFrame(1));
    s.nextPage({});
    s.nextPage({});
    s.record({0x0001, 2});
    s.end();
    add("PageWithoutItems", compactSong(s, 2, 0, std::uint32_t(at)), kItem, kItem);
  }
  {
    CompactStream s(256, {});
    const std::size_t at = s.record(keyFrame(1));
    s.nextPage({});
    s.end();
    ByteVec song = compactSong(s, 1, 0, std::uint32_t(at));
    add("PageWithOnlyTheEnd", song, 0, 0);
    add("NextPagePastTheData", cut(song, kItemsAt + 256), kTruncated, kTruncated);
  }

  // References.
  const RefSong r;
  const ByteVec rs = r.song();
  add("DistanceZero", with(rs, i + r.r1 + 1, {0, 0}), kRef, kRef);
  add("CountZero", with(rs, i + r.r1 + 3, {0}), kRef, kRef);
  add("TargetInTheDictionary", with(rs, i + r.r1 + 1, {std::uint8_t(r.r1 - 1)}), kRef, kRef);
  add("RunReachesItsReference", with(rs, i + r.r1 + 3, {3}), kRef, kRef);
  add("ThreeDeep", with(rs, i + r.r3 + 1, {std::uint8_t(r.r3 - r.r2), 0, 1}), kRef, kRef);
  {
    // A run that starts on a record's value: where the value is 0x01 the
    // decoder plays a frame through mask 1 (no registers) that the song
    // never wrote; where it is 0xFD it meets a next page item in the run.
    CompactStream s(0, {0x0001, 0x0000});
    const std::size_t at0 = s.record(keyFrame(1));
    const std::size_t at1 = s.record({0x0001, 0x01});
    s.reference(at1 + 1, 1);
    s.end();
    const ByteVec song = compactSong(s, 3, 0, std::uint32_t(at0));
    add("RunStartsInsideARecordThatDecodes", song, kRef, 0);
    add("RunStartsOnANextPageInsideARecord", with(song, i + at1 + 1, {0xFD}), kRef, kRef);
  }
  {
    // The same, over 512 bytes into the stream: the check keeps item starts
    // per block of 512 bytes.
    CompactStream s(0, {0x0001, 0x0000});
    const std::size_t first = s.record(keyFrame(0));
    for (int k = 1; k < 40; ++k)
      s.record(keyFrame(std::uint8_t(k)));
    const std::size_t at = s.record({0x0001, 0x01});
    const std::size_t ref = s.reference(at, 1);
    s.end();
    const ByteVec song = compactSong(s, 42, 0, std::uint32_t(first));
    add("FarRunStartsOnARecord", song, 0, 0);
    add("FarRunStartsInsideARecord", with(song, i + ref + 1, {1}), kRef, 0);
  }
  {
    // A reference from 65535 bytes back, the farthest, over records of 4
    // to 17 bytes: the item starts of 128 blocks lie between.
    CompactStream s(0, {});
    std::vector<std::size_t> at;
    at.push_back(s.record(keyFrame(0)));
    while (s.bytes.size() < 65535 + 600)
      at.push_back(s.record({std::uint16_t((2u << at.size() % 13) - 1u), std::uint8_t(at.size())}));
    std::size_t k = 0;
    while (s.bytes.size() - at[k] > 65535)
      ++k;
    const std::size_t distance = s.bytes.size() - at[k];
    const std::size_t ref = s.reference(at[k], 1);
    s.end();
    const ByteVec song = compactSong(s, std::uint32_t(at.size() + 1), 0, 1);
    add("RunFromFarBack", song, 0, 0);
    // One byte on: the mask's low byte, which starts no item here.
    add("RunFromFarBackInsideARecord",
        with(song, i + ref + 1, {std::uint8_t(distance - 1), std::uint8_t((distance - 1) >> 8)}),
        kRef, kItem);
  }
  {
    // A reference into the block 128 blocks before its own, whose notes
    // share a slot with the reference's block: leading records move the
    // items until the reference lies there.
    bool built = false;
    for (std::size_t lead = 0; lead < 300 && !built; ++lead) {
      CompactStream s(0, {});
      std::vector<std::size_t> at{s.record(keyFrame(0))};
      for (std::size_t n = 0; n < lead; ++n)
        at.push_back(s.record({0x0001, std::uint8_t(n)}));
      while (s.bytes.size() < 65535 + 600)
        at.push_back(s.record({std::uint16_t((2u << at.size() % 13) - 1u), std::uint8_t(at.size())}));
      std::size_t k = 0;
      while (s.bytes.size() - at[k] > 65535)
        ++k;
      const std::size_t refBlock = s.bytes.size() >> 9, block = at[k] >> 9;
      if (refBlock - block != 128)
        continue;
      const std::size_t distance = s.bytes.size() - at[k];
      const std::size_t ref = s.reference(at[k], 1);
      s.end();
      const ByteVec song = compactSong(s, std::uint32_t(at.size() + 1), 0, 1);
      add("RunFrom128BlocksBack", song, 0, 0);
      add("RunFrom128BlocksBackInsideARecord",
          with(song, i + ref + 1, {std::uint8_t(distance - 1), std::uint8_t((distance - 1) >> 8)}),
          kRef, kItem);
      built = true;
    }
    if (!built) // no such placement: a case that cannot pass says so
      add("RunFrom128BlocksBackNotBuilt", cut(rs, kItemsAt), 1, 1);
  }
  {
    // Items from byte 261 on, after a dictionary of 130 masks.
    std::vector<std::uint16_t> masks(130, 0x1FFF);
    masks[0] = 0x0001;
    CompactStream s(0, masks);
    const std::size_t first = s.record(keyFrame(0));
    const std::size_t at = s.record({0x0001, 0x01});
    s.reference(at, 1);
    s.end();
    add("RunAfterALargeDictionary", compactSong(s, 3, 0, std::uint32_t(first)), 0, 0);
  }
  {
    const PageSong p;
    const ByteVec ps = p.song();
    const std::size_t distance = p.refPage1 - p.at2; // back into page 0
    add("TargetInAnEarlierPage",
        with(ps, i + p.refPage1 + 1, {std::uint8_t(distance), std::uint8_t(distance >> 8)}), kRef,
        kRef);
  }

  // The song against its header.
  add("FewerFramesThanTheHeaderSays", with(ms, 15, {7}), kSong, 0);
  add("MoreFramesThanTheHeaderSays", with(ms, 15, {5}), kSong, 0);
  add("FrameCountOver65535", with(ms, 13, {1}), kSong, kSong);
  add("PageShift7", with(ms, kCompactHeaderAt + 4, {7}), kSong, kSong);
  add("PageShift17", with(ms, kCompactHeaderAt + 4, {17}), kSong, kSong);
  add("LoopPositionInsideARecord", with(ms, kCompactHeaderAt + 5, {std::uint8_t(m.at[1] + 1)}),
      kSong, kSong);
  add("LoopPositionOnAnotherFrame", with(ms, kCompactHeaderAt + 5, {std::uint8_t(m.at[2])}), kSong,
      0);
  add("LoopPositionInTheDictionary", with(ms, kCompactHeaderAt + 5, {1}), kSong, kSong);
  add("LoopPositionPastTheData", with(ms, kCompactHeaderAt + 5, {0xFF, 0xFF, 0xFF}), kSong,
      kTruncated);
  add("LoopFrameFromAReference", compactSong(r.s, 17, 3, std::uint32_t(r.r1)), kSong, kSong);
  {
    // Frame 2 replays the key frame of frame 1, and the loop position is
    // that record's: the loop frame is a key frame, but not of the top level.
    CompactStream s(0, {});
    s.record(keyFrame(1));
    const std::size_t key = s.record(keyFrame(2), true);
    s.reference(key, 1);
    s.end();
    add("LoopFrameReplaysAKeyFrame", compactSong(s, 3, 2, std::uint32_t(key)), kSong, 0);
  }
  {
    // Frame 0 without register 12; then a loop frame of one register.
    CompactStream s(0, {});
    s.record({0x2FFF, 1});
    const std::size_t at1 = s.record(keyFrame(2));
    s.end();
    add("FrameZeroNotAKeyFrame", compactSong(s, 2, 1, std::uint32_t(at1)), kSong, 0);
    CompactStream t(0, {});
    t.record(keyFrame(1));
    t.record(keyFrame(2));
    const std::size_t loop = t.record({0x0001, 3});
    t.end();
    add("LoopFrameNotAKeyFrame", compactSong(t, 3, 2, std::uint32_t(loop)), kSong, 0);
  }
  {
    // An end item after frame 3 as well: the song plays 4 frames, not 6.
    MaskSong two;
    two.s.bytes[two.at[4]] = 0xFE;
    add("EndItemTwice", two.song(), kSong, 0);
  }
  {
    PageSong p;
    p.s.bytes.resize(p.page2 + 256, kPadding);
    p.s.bytes.insert(p.s.bytes.end(), {0x00, 0xFE});
    add("PageAfterTheEnd", p.song(), kSong, 0);
  }
  add("NoFramesButARecord", with(ms, 15, {0}), kSong, 0);
  return cases;
}

class CompactDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(CompactDamaged, CheckGivesItsCodeAndTheDecoderStaysInside) {
  const DamageCase& c = GetParam();
  EXPECT_EQ(check(c.song), c.check);
  // Twice round: the error, once met, sticks (play checks that).
  const Played p = play(c.song, 2u * (c.song[14] * 256u + c.song[15]) + 10);
  EXPECT_EQ(p.error, c.decoder);
}

INSTANTIATE_TEST_SUITE_P(Songs, CompactDamaged, testing::ValuesIn(damageCases()),
                         [](const auto& info) { return info.param.name; });

// Every song the check accepts plays as its header says: frame 0 and the
// loop frame are key frames, the first pass has the header's frame count,
// and every pass after the wrap writes what the first wrote from the loop
// frame on.
void expectPlaysAsTheHeaderSays(const ByteVec& song, const std::string& what) {
  vornal_compact c;
  ASSERT_EQ(vornal_compact_open(&c, song.data(), song.size()), 0) << what;
  const std::size_t n = c.numFrames, loop = c.loopFrame < n ? c.loopFrame : 0;
  if (n == 0) return;
  const Played p = play(song, n + 2 * (n - loop) + 1);
  ASSERT_EQ(p.error, 0) << what;
  ASSERT_EQ(p.codes.size(), n + 2 * (n - loop) + 1) << what;
  EXPECT_EQ(p.masks[0] & 0x1FFF, 0x1FFF) << what;
  EXPECT_EQ(p.masks[loop] & 0x1FFF, 0x1FFF) << what;
  for (std::size_t step = n; step < p.codes.size(); ++step) {
    const std::size_t f = loop + (step - n) % (n - loop);
    EXPECT_EQ(p.codes[step], f == loop ? VORNAL_REPLAY_WRAPPED : VORNAL_REPLAY_FRAME) << what;
    EXPECT_EQ(p.frames[step], f) << what;
    EXPECT_EQ(p.masks[step], p.masks[f]) << what;
    for (std::size_t r = 0; r < 16; ++r) {
      if (p.masks[f] >> r & 1u) {
        EXPECT_EQ(p.regs[step][r], p.regs[f][r]) << what << " register " << r;
      }
    }
  }
  for (std::size_t step = 0; step < n; ++step)
    EXPECT_EQ(p.codes[step], VORNAL_REPLAY_FRAME) << what;
}

TEST(Compact, EveryCutIsRefused) {
  for (const ByteVec& song : {MaskSong().song(), RefSong().song(), PageSong().song()})
    for (std::size_t size = 0; size < song.size(); ++size) {
      EXPECT_NE(check(cut(song, size)), 0) << size;
      play(cut(song, size), 40);
    }
}

TEST(Compact, AnySingleByteChangeIsRefusedOrPlaysAsTheHeaderSays) {
  std::size_t accepted = 0, refused = 0;
  for (const ByteVec& song : {MaskSong().song(), RefSong().song(), PageSong().song()})
    for (std::size_t at = 0; at < song.size(); ++at)
      for (std::uint8_t value : std::initializer_list<std::uint8_t>{
               0x00, 0x01, 0x02, 0x03, 0x7F, 0xEF, 0xF0, 0xF1, 0xFC, 0xFD, 0xFE, 0xFF,
               std::uint8_t(song[at] + 1), std::uint8_t(song[at] - 1)}) {
        const ByteVec changed = with(song, at, {value});
        const std::string what = "byte " + std::to_string(at) + " = " + std::to_string(value);
        if (check(changed) == 0) {
          ++accepted;
          expectPlaysAsTheHeaderSays(changed, what);
        } else {
          ++refused;
          play(changed, 80);
        }
      }
  // Both outcomes occur, so the property above is tested on real cases.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 100u);
}

} // namespace
} // namespace vornal
