// The web page's entry points: the pure libraries behind a small C
// interface for the page's script. Each call leaves its output bytes, its
// one line (the line the matching program prints) and a few figures in
// module state, which the script copies out before the next call. The
// lines are made as the programs make them; tests/web checks them against
// the programs' output.
#include "compact.h"
#include "convert.h"
#include "packer.h"
#include "song_layout.h"
#include "song_render.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vornal;

namespace {

std::vector<std::uint8_t> gOut;
std::string gLine;
// Figures of the last call, read by index (see the setters).
double gFigures[8] = {};

void clearResult() {
  gOut.clear();
  gLine.clear();
  for (double& f : gFigures)
    f = 0;
}

std::string fixed2(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// vornal-ym's line for a successful run.
std::string convertLine(const char* inName, const char* outName, bool exact,
                        const ConvertReport& r) {
  std::string line = "vornal-ym: " + std::string(inName) + " (";
  if (!r.wrapper.empty()) line += r.wrapper + ", ";
  line += r.sourceForm;
  if (!r.sourceInterleaved) line += " frame after frame";
  line += ", " + std::to_string(r.sourceFrames) + " frames) -> " + outName + " (" + r.form + ", " +
          std::to_string(r.frames) + " frames at " + std::to_string(r.rate) + " Hz, clock " +
          std::to_string(r.clock) + " Hz)";
  if (r.resampled) {
    line += "; resampled from " + std::to_string(r.sourceRate) + " Hz";
    if (r.mergedWrites > 0)
      line += ", " + std::to_string(r.mergedWrites) + " envelope writes merged";
  }
  if (r.stripped) line += "; effect bits stripped";
  if (r.retuned)
    line += "; retuned from " + std::to_string(r.sourceClock) + " Hz, worst pitch error " +
            fixed2(r.worstCents) + " cents";
  if (exact)
    line += "; envelope writes left as they are";
  else
    line += "; " + std::to_string(r.restartsKept) + " envelope restarts kept";
  return line;
}

} // namespace

extern "C" {

// Buffers the script fills before a call.
std::uint8_t* vw_alloc(std::size_t bytes) {
  return static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
}
void vw_free(std::uint8_t* p) {
  std::free(p);
}

const std::uint8_t* vw_out() {
  return gOut.data();
}
std::size_t vw_out_size() {
  return gOut.size();
}
const char* vw_line() {
  return gLine.c_str();
}
double vw_figure(int i) {
  return i >= 0 && i < 8 ? gFigures[i] : 0;
}

// 0: a song vornal-ym reads, 1: a packed song, 2: a compact song.
int vw_kind(const std::uint8_t* in, std::size_t size) {
  const Bytes bytes(in, size);
  if (vornal_song_is_compact(in, size)) return 2;
  return isPackedSong(bytes) ? 1 : 0;
}

// vornal-ym [--clock CLOCK] [--rate RATE] [--exact] [--strip] IN OUT.
// Figures: 0 retuned, 1 worst cents, 2 frames, 3 rate, 4 clock, 5 loop
// frame, 6 source clock.
int vw_convert(const std::uint8_t* in, std::size_t size, const char* inName, const char* outName,
               std::uint32_t clock, std::uint32_t rate, int exact, int strip) {
  clearResult();
  ConvertOptions options;
  options.clock = clock;
  options.rate = rate;
  options.exact = exact != 0;
  options.strip = strip != 0;
  ConvertReport report;
  const ConvertResult result = convertSong(Bytes(in, size), options, gOut, report);
  if (!result.ok) {
    gOut.clear();
    gLine = std::string(result.optionError ? "Cannot convert " : "Bad song ") + inName + ": " +
            result.error;
    return 1;
  }
  gLine = convertLine(inName, outName, options.exact, report);
  gFigures[0] = report.retuned ? 1 : 0;
  gFigures[1] = report.worstCents;
  gFigures[2] = report.frames;
  gFigures[3] = report.rate;
  gFigures[4] = report.clock;
  gFigures[5] = report.loopFrame;
  gFigures[6] = report.sourceClock;
  return 0;
}

// vornal IN OUT, for a song with its register data in memory (the page's
// converted songs; the web build reads no LHA archives).
int vw_pack(const std::uint8_t* in, std::size_t size, const char* inName, const char* outName) {
  clearResult();
  (void)outName;
  const Bytes bytes(in, size);
  const LayoutResult layout = walkLayout(bytes);
  if (!layout.ok) {
    gLine = std::string("Bad song ") + inName + ": " + layout.error;
    return 1;
  }
  gOut = packSong(bytes, layout.view);
  char text[96];
  std::snprintf(text, sizeof text, " Done. %zu bytes -> %zu bytes", size, gOut.size());
  gLine = std::string("vornal: packing ") + inName + ".." + text;
  return 0;
}

// vornal-compact [--page PAGE] IN OUT. Figure 0: frames.
int vw_compact(const std::uint8_t* in, std::size_t size, const char* inName, const char* outName,
               std::uint32_t pageBytes) {
  clearResult();
  const Bytes bytes(in, size);
  const LayoutResult layout = walkLayout(bytes);
  if (!layout.ok) {
    gLine = std::string("Bad song ") + inName + ": " + layout.error;
    return 1;
  }
  CompactResult compact = compactSong(bytes, layout.view, pageBytes);
  if (!compact.ok) {
    gLine = std::string("Cannot compact ") + inName + ": " + compact.error;
    return 1;
  }
  gOut = std::move(compact.bytes);
  const std::uint32_t frames = layout.view.numFrames;
  char text[160];
  if (frames == 0)
    std::snprintf(text, sizeof text, "%zu bytes) -> ", size);
  else
    std::snprintf(text, sizeof text, "%zu bytes, %u frames) -> ", size, frames);
  gLine = "vornal-compact: " + std::string(inName) + " (" + text + outName;
  if (frames == 0)
    std::snprintf(text, sizeof text, " (%zu bytes, no frames)", gOut.size());
  else
    std::snprintf(text, sizeof text, " (%zu bytes, %.2f bytes per frame)", gOut.size(),
                  double(gOut.size()) / frames);
  gLine += text;
  if (pageBytes != 0) gLine += "; pages of " + std::to_string(pageBytes) + " bytes";
  gFigures[0] = frames;
  return 0;
}

// vornal-wav --chip ym|ay --stereo abc|acb|mono --sample-rate RATE IN
// OUT.wav for a packed or compact song, played once through. chip: 0 ym,
// 1 ay; stereo: 0 abc, 1 acb, 2 mono. Figures: 0 channels, 1 sample rate,
// 2 samples.
int vw_wav(const std::uint8_t* in, std::size_t size, const char* inName, const char* outName,
           int chip, int stereo, std::uint32_t sampleRate) {
  clearResult();
  const Bytes bytes(in, size);
  const bool compact = vornal_song_is_compact(in, size) != 0;
  const SongKind kind = compact ? SongKind::Compact : SongKind::Packed;
  SongClock info;
  std::string reason;
  if (!inspectSong(bytes, kind, info, reason)) {
    gLine = std::string("Bad song ") + inName + ": " + reason;
    return 1;
  }
  RenderOptions options;
  options.chip = chip == 1 ? ChipType::Ay38910 : ChipType::Ym2149;
  options.stereo = stereo == 1 ? StereoMode::Acb : stereo == 2 ? StereoMode::Mono : StereoMode::Abc;
  options.sampleRate = sampleRate;
  const int channels = outputChannels(options);
  const std::uint64_t frames = info.numFrames;
  const std::uint64_t samples = samplesForFrames(info, frames, sampleRate);
  if (samples > maxWavSamples(channels)) {
    gLine = std::string("Cannot render ") + inName + ": " + fixed2(double(samples) / sampleRate) +
            " s is more than a WAV file holds";
    return 1;
  }
  SongRender render;
  startRender(render, bytes, kind, info, options, samples);
  const auto header = wavHeader(sampleRate, channels, samples);
  gOut.resize(header.size() + std::size_t(samples) * std::size_t(channels) * 2);
  std::copy(header.begin(), header.end(), gOut.begin());
  const std::size_t got = renderPcm16(render, gOut.data() + header.size(), std::size_t(samples));
  if (got != samples) {
    gOut.clear();
    gLine = std::string("Bad song ") + inName + ": the render stopped early";
    return 1;
  }
  char text[320];
  std::snprintf(text, sizeof text,
                " (%s, %u frames at %u Hz) -> %s (%llu frames, %s s at %u Hz, %s, %s at %u Hz)",
                compact ? "compact" : "packed", unsigned(info.numFrames), unsigned(info.rate),
                outName, static_cast<unsigned long long>(frames),
                fixed2(double(samples) / sampleRate).c_str(), unsigned(sampleRate),
                options.stereo == StereoMode::Mono  ? "mono"
                : options.stereo == StereoMode::Abc ? "stereo ABC"
                                                    : "stereo ACB",
                options.chip == ChipType::Ym2149 ? "YM2149" : "AY-3-8910", unsigned(info.clock));
  gLine = std::string("vornal-wav: ") + inName + text;
  gFigures[0] = channels;
  gFigures[1] = sampleRate;
  gFigures[2] = double(samples);
  return 0;
}

// Every frame's sixteen registers of a packed song, as the decoder gives
// them, for the page's picture. Figures: 0 frames, 1 loop frame, 2 rate,
// 3 clock.
int vw_frames(const std::uint8_t* in, std::size_t size) {
  clearResult();
  SongClock info;
  std::string reason;
  if (!inspectSong(Bytes(in, size), SongKind::Packed, info, reason)) {
    gLine = reason;
    return 1;
  }
  vornal_replay r;
  if (vornal_replay_open(&r, in, size) != 0) return 1;
  std::uint8_t regs[16] = {};
  gOut.reserve(std::size_t(info.numFrames) * 16);
  for (std::uint32_t f = 0; f < info.numFrames; ++f) {
    if (vornal_replay_next(&r, regs) < 1) break;
    gOut.insert(gOut.end(), regs, regs + 16);
  }
  gFigures[0] = info.numFrames;
  gFigures[1] = info.restartFrame;
  gFigures[2] = info.rate;
  gFigures[3] = info.clock;
  return 0;
}

} // extern "C"
