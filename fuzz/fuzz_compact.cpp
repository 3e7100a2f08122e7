// libFuzzer target: any bytes as a song, compacted without pages and with
// pages of a size taken from the input, must play back, under the chip
// rule, as its packed song does; and the same bytes taken as a compact song
// must be refused by the whole-song check or played within bounds. A broken
// promise aborts.
#include "compact.h"
#include "packer.h"
#include "song_layout.h"
#include "unwrap.h"

#include "vornal/replay.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "compact check failed: %s\n", what);
  std::abort();
}

// One step as the chip sees it: the registers written and their values.
struct Writes {
  int code = 0;
  unsigned mask = 0;
  std::uint8_t values[14] = {};
};

bool same(const Writes& a, const Writes& b) {
  if (a.code != b.code || a.mask != b.mask) return false;
  for (int r = 0; r < 14; ++r)
    if ((a.mask >> r & 1) && a.values[r] != b.values[r]) return false;
  return true;
}

// The packed song through the packed decoder, with the chip rule applied.
std::vector<Writes> packedWrites(vornal::Bytes song, const vornal::RegView& view, unsigned steps) {
  const std::vector<std::uint8_t> packed = vornal::packSong(song, view);
  vornal_replay r;
  if (vornal_replay_open(&r, packed.data(), packed.size()) != 0)
    broken("the packed song does not open");
  std::uint8_t regs[16] = {};
  std::vector<Writes> out;
  for (unsigned i = 0; i < steps; ++i) {
    Writes w;
    w.code = vornal_replay_next(&r, regs);
    if (w.code <= 0) break;
    w.mask = r.mask & 0x3FFFu;
    if (regs[13] == 0xFF) w.mask &= 0x1FFFu;
    for (int k = 0; k < 14; ++k)
      w.values[k] = regs[k];
    out.push_back(w);
  }
  return out;
}

void checkCompacted(vornal::Bytes song, const vornal::RegView& view, std::uint32_t pageBytes) {
  const vornal::CompactResult c = vornal::compactSong(song, view, pageBytes);
  if (!c.ok) {
    if (c.error.empty()) broken("a refusal without a reason");
    // Only a header the compact form reads otherwise than the packed form.
    std::uint32_t frames = 0, loop = 0;
    vornal::readU32BE(song, 12, frames);
    vornal::readU32BE(song, 28, loop);
    if (frames == view.numFrames && loop == view.loopFrame) broken(c.error.c_str());
    return;
  }
  if (vornal_compact_check(c.bytes.data(), c.bytes.size()) != 0) broken("the check refuses it");
  const unsigned n = view.numFrames, loop = view.loopFrame < n ? view.loopFrame : 0;
  const unsigned steps = n + 2 * (n - loop) + 1;
  const std::vector<Writes> want = packedWrites(song, view, steps);
  vornal_compact d;
  if (vornal_compact_open(&d, c.bytes.data(), c.bytes.size()) != 0) broken("it does not open");
  std::uint8_t regs[16] = {};
  for (unsigned i = 0; i < want.size(); ++i) {
    Writes got;
    got.code = vornal_compact_next(&d, regs);
    got.mask = d.mask;
    for (int k = 0; k < 14; ++k)
      got.values[k] = regs[k];
    if (!same(got, want[i])) broken("a frame differs from the packed song's");
  }
  if (n == 0 && vornal_compact_next(&d, regs) != VORNAL_REPLAY_END) broken("no frames, yet one");
}

// Any bytes as a compact song: a defined code at every step, errors that
// stick, and, once the check accepts the song, no error at all.
void playAnything(const std::uint8_t* data, std::size_t size) {
  const int check = vornal_compact_check(data, size);
  if (check > 0 || check < VORNAL_REPLAY_BAD_SONG) broken("the check returned an unknown code");
  vornal_compact c;
  int code = vornal_compact_open(&c, data, size);
  if (code > 0 || code < VORNAL_REPLAY_BAD_SONG) broken("open returned an unknown code");
  if (check == 0 && code != 0) broken("a song the check accepts does not open");
  std::uint8_t regs[16];
  const unsigned steps = code == 0 ? 2u * c.numFrames + 2u : 1u;
  for (unsigned i = 0; i < steps && i < 200000 && code >= 0; ++i) {
    code = vornal_compact_next(&c, regs);
    if (code > VORNAL_REPLAY_WRAPPED || code < VORNAL_REPLAY_BAD_SONG)
      broken("next returned an unknown code");
    if (check == 0 && code < 0) broken("a song the check accepts fails in play");
    if (code > 0 && (c.mask & 0xC000) != 0) broken("a write of register 14 or 15");
    if (code == VORNAL_REPLAY_END) break;
  }
  if (code < 0 && vornal_compact_next(&c, regs) != code) broken("an error did not stick");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornal;
  std::vector<std::uint8_t> unpacked;
  Bytes song(data, size);
  if (unwrapSong(song, unpacked, Wrappers::Lha).ok) {
    const LayoutResult layout = walkLayout(song);
    if (layout.ok) {
      checkCompacted(song, layout.view, 0);
      // A page size from the last byte: 256 to 65536.
      const std::uint32_t page = 256u << (size > 0 ? data[size - 1] % 9 : 0);
      checkCompacted(song, layout.view, page);
    }
  }
  playAnything(data, size);
  return 0;
}
