// libFuzzer target: any bytes through vornal-ym's conversion, with options
// taken from the last byte, and every reader on its own. A conversion that
// succeeds must give a song vornal packs and the decoder plays. A broken
// promise aborts.
#include "convert.h"
#include "pack_check.h"
#include "song_layout.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "conversion check failed: %s\n", what);
  std::abort();
}

vornal::ConvertOptions optionsFrom(std::uint8_t bits) {
  vornal::ConvertOptions o;
  static const std::uint32_t clocks[4] = {0, 1773400, 1000000, 3};
  static const std::uint32_t rates[4] = {0, 50, 60, 7};
  o.clock = clocks[bits & 3];
  o.rate = rates[bits >> 2 & 3];
  o.exact = (bits & 0x10) != 0;
  o.strip = (bits & 0x20) != 0;
  o.chipGiven = (bits & 0x40) != 0;
  o.chip = (bits & 0x80) != 0 ? 2 : 1;
  o.sourceClock = (bits & 0xC0) == 0xC0 ? 2000000 : 0;
  return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornal;
  const Bytes input(data, size);
  const ConvertOptions options = optionsFrom(size > 0 ? data[size - 1] : 0);
  std::vector<std::uint8_t> out;
  ConvertReport report;
  const ConvertResult result = convertSong(input, options, out, report);
  if (result.ok) {
    if (report.frames > kMaxOutputFrames) broken("more frames than a packed song holds");
    const LayoutResult layout = walkLayout(Bytes(out.data(), out.size()));
    if (!layout.ok) broken("the converted song does not walk");
    if (layout.view.numFrames != report.frames) broken("frame count differs from the report");
    const PackCheck check = checkPack(Bytes(out.data(), out.size()));
    if (!check.fault.empty()) broken(check.fault.c_str());
    if (!check.accepted) broken("vornal refuses the converted song");
  } else if (result.error.empty()) {
    broken("a failure without a reason");
  }

  // The readers on their own, with their own limits.
  YmSong song;
  (void)readYm(input, song);
  VgmOptions vgm;
  vgm.rate = options.rate;
  vgm.chip = options.chip;
  vgm.chipGiven = options.chipGiven;
  (void)readVgm(input, vgm, song);
  std::vector<std::uint8_t> unpacked;
  (void)gunzip(input, unpacked, 1u << 20);
  if (unpacked.size() > (1u << 20)) broken("gunzip went past its limit");
  return 0;
}
