// vornal-wav: renders a song of any form vornal-ym reads, or a packed or
// compact song, through the chip model into a 16-bit PCM WAV file. The
// frames come through the replay decoder, so the audio is what a replay
// routine plays.
#include "convert.h"
#include "packer.h"
#include "program_main.h"
#include "safe_output.h"
#include "song_input.h"
#include "song_layout.h"
#include "song_render.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace vornal;

namespace {

const char* const kUsage = "Usage: vornal-wav [--chip ym|ay] [--stereo abc|acb|mono] "
                           "[--sample-rate HZ] [--seconds S | --loops N] SONG OUT.wav\n";

const vornal::ProgramInfo kInfo = {
    "vornal-wav", kUsage,
    "Renders a song (any form vornal-ym reads, or a packed or compact song) through a model\n"
    "of the sound chip into a 16-bit PCM WAV file, played as a replay routine plays it.\n"
    "\n"
    "  --chip ym|ay         the YM2149 (32 envelope steps, default) or the AY-3-8910 (16)\n"
    "  --stereo abc|acb|mono  channel A left, the middle one centred, the last right\n"
    "                       (default abc), or one channel of all three\n"
    "  --sample-rate HZ     8000 to 192000 samples per second (default 44100)\n"
    "  --seconds S          this many seconds (up to 3 decimals), looping as a player does\n"
    "  --loops N            the song once, then its loop N more times\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "  --                   every argument after it is a path\n"
    "\n"
    "By default the song plays once through. One line on standard output tells what was\n"
    "rendered; the status is 0, or 1 on any error, which leaves every file as it was.\n"};

// Longest render taken: a day.
constexpr std::uint64_t kMaxMilliseconds = 86400000;

struct CommandLine {
  RenderOptions options;
  bool secondsGiven = false, loopsGiven = false;
  std::uint64_t milliseconds = 0;
  std::uint32_t loops = 0;
  const char* inPath = nullptr;
  const char* outPath = nullptr;
};

bool parseWhole(const char* text, std::uint64_t high, std::uint64_t& out) {
  if (*text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + std::uint64_t(*p - '0');
    if (value > high) return false;
  }
  out = value;
  return true;
}

// "12", "12.5" or "0.125" seconds, in milliseconds.
bool parseSeconds(const char* text, std::uint64_t& ms) {
  const char* dot = std::strchr(text, '.');
  std::string whole(text, dot ? std::size_t(dot - text) : std::strlen(text));
  std::string fraction = dot ? std::string(dot + 1) : "";
  if ((whole.empty() && fraction.empty()) || fraction.size() > 3 || (dot && fraction.empty()))
    return false;
  if (whole.empty()) whole = "0";
  fraction.resize(3, '0');
  std::uint64_t w = 0, f = 0;
  if (!parseWhole(whole.c_str(), kMaxMilliseconds / 1000, w) ||
      !parseWhole(fraction.c_str(), 999, f))
    return false;
  ms = w * 1000 + f;
  return ms > 0 && ms <= kMaxMilliseconds;
}

// Reads the command line. False with `error` set (empty: print the usage).
bool parseArgs(int argc, char** argv, CommandLine& cl, std::string& error) {
  bool chipGiven = false, stereoGiven = false, rateGiven = false, onlyPaths = false;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyPaths || arg.size() < 2 || arg[0] != '-') {
      paths.push_back(argv[i]);
      continue;
    }
    if (arg == "--") {
      onlyPaths = true;
      continue;
    }
    const bool known = arg == "--chip" || arg == "--stereo" || arg == "--sample-rate" ||
                       arg == "--seconds" || arg == "--loops";
    if (!known) {
      error = "vornal-wav: unknown option " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      error = "vornal-wav: " + arg + " needs a value";
      return false;
    }
    const std::string value = argv[++i];
    bool& given = arg == "--chip"      ? chipGiven
                  : arg == "--stereo"  ? stereoGiven
                  : arg == "--seconds" ? cl.secondsGiven
                  : arg == "--loops"   ? cl.loopsGiven
                                       : rateGiven;
    if (given) {
      error = "vornal-wav: " + arg + " given twice";
      return false;
    }
    given = true;
    if (arg == "--chip") {
      if (value != "ym" && value != "ay") {
        error = "vornal-wav: --chip takes ym or ay, not " + value;
        return false;
      }
      cl.options.chip = value == "ym" ? ChipType::Ym2149 : ChipType::Ay38910;
    } else if (arg == "--stereo") {
      if (value != "abc" && value != "acb" && value != "mono") {
        error = "vornal-wav: --stereo takes abc, acb or mono, not " + value;
        return false;
      }
      cl.options.stereo = value == "abc"   ? StereoMode::Abc
                          : value == "acb" ? StereoMode::Acb
                                           : StereoMode::Mono;
    } else if (arg == "--sample-rate") {
      std::uint64_t rate = 0;
      if (!parseWhole(value.c_str(), kMaxSampleRate, rate) || rate < kMinSampleRate) {
        error = "vornal-wav: --sample-rate takes a whole number of Hz from " +
                std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
                ", not " + value;
        return false;
      }
      cl.options.sampleRate = std::uint32_t(rate);
    } else if (arg == "--seconds") {
      if (!parseSeconds(value.c_str(), cl.milliseconds)) {
        error = "vornal-wav: --seconds takes a number of seconds above 0 and up to 86400, with "
                "at most 3 decimals, not " +
                value;
        return false;
      }
    } else {
      std::uint64_t loops = 0;
      if (!parseWhole(value.c_str(), 65535, loops)) {
        error = "vornal-wav: --loops takes a whole number from 0 to 65535, not " + value;
        return false;
      }
      cl.loops = std::uint32_t(loops);
    }
  }
  if (cl.secondsGiven && cl.loopsGiven) {
    error = "vornal-wav: give --seconds or --loops, not both";
    return false;
  }
  if (paths.size() != 2) return false;
  cl.inPath = paths[0];
  cl.outPath = paths[1];
  return true;
}

// The song as the decoder reads it: packed and compact songs as they are,
// every other form converted and packed in memory.
struct Prepared {
  std::vector<std::uint8_t> bytes; // a converted and packed song
  SongKind kind = SongKind::Packed;
  std::string form; // for the line: "packed", "compact" or the converter's form
};

// Returns an empty string, or the line to print.
std::string prepare(const CommandLine& cl, SongFile& song, Prepared& p) {
  const Bytes in = song.bytes;
  if (vornal_song_is_compact(in.data(), in.size())) {
    p.bytes.assign(in.begin(), in.end());
    p.kind = SongKind::Compact;
    p.form = "compact";
    return "";
  }
  if (isPackedSong(in)) {
    p.bytes.assign(in.begin(), in.end());
    p.form = "packed";
    return "";
  }
  std::vector<std::uint8_t> converted;
  ConvertReport report;
  const ConvertResult result = convertSong(in, ConvertOptions(), converted, report);
  if (!result.ok)
    return std::string(result.optionError ? "Cannot render " : "Bad song ") + cl.inPath + ": " +
           result.error;
  const LayoutResult layout = walkLayout(converted);
  if (!layout.ok) return std::string("Bad song ") + cl.inPath + ": " + layout.error;
  p.bytes = packSong(converted, layout.view);
  p.form = report.wrapper.empty() ? report.sourceForm : report.wrapper + ", " + report.sourceForm;
  return "";
}

std::string fixed2(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The run after the command line has been read. May throw when memory runs
// out; `out` is left for the caller to discard.
int run(const CommandLine& cl, Run& r) {
  SongFile song;
  const InputResult input = loadFile(cl.inPath, song);
  switch (input.status) {
  case InputStatus::Ok:
    break;
  case InputStatus::OpenFailed:
    std::fprintf(r.msg, "Failed to open %s\n", cl.inPath);
    return 1;
  case InputStatus::ReadFailed:
  case InputStatus::BadSong:
    std::fprintf(r.msg, "Failed to read %s: %s\n", cl.inPath, input.reason.c_str());
    return 1;
  }
  Prepared prepared;
  const std::string problem = prepare(cl, song, prepared);
  // The input is let go before the output is touched: the output may be
  // the input itself.
  releaseSong(song);
  if (!problem.empty()) {
    std::fprintf(r.msg, "%s\n", problem.c_str());
    return 1;
  }
  const Bytes bytes = prepared.bytes;
  SongClock info;
  std::string reason;
  if (!inspectSong(bytes, prepared.kind, info, reason)) {
    std::fprintf(r.msg, "Bad song %s: %s\n", cl.inPath, reason.c_str());
    return 1;
  }

  const RenderOptions& options = cl.options;
  const int channels = outputChannels(options);
  std::uint64_t frames = info.numFrames;
  std::uint64_t samples = 0;
  if (cl.secondsGiven) {
    samples = (cl.milliseconds * options.sampleRate + 500) / 1000;
    frames = (samples * info.rate + options.sampleRate - 1) / options.sampleRate;
  } else {
    frames += std::uint64_t(cl.loops) * (info.numFrames - info.restartFrame);
    samples = samplesForFrames(info, frames, options.sampleRate);
  }
  if (samples > maxWavSamples(channels)) {
    std::fprintf(r.msg, "Cannot render %s: %s s is more than a WAV file holds\n", cl.inPath,
                 fixed2(double(samples) / options.sampleRate).c_str());
    return 1;
  }

  if (!openOutput(cl.outPath, r.out)) {
    std::fprintf(r.msg, "Failed to open %s\n", cl.outPath);
    return 1;
  }
  SongRender render;
  startRender(render, bytes, prepared.kind, info, options, samples);
  const auto header = wavHeader(options.sampleRate, channels, samples);
  bool ok = writeOutput(r.out, header.data(), header.size(), reason);
  // Progress only on a terminal, and only past a few seconds of work.
  const bool terminal = stderrIsTerminal();
  const auto started = std::chrono::steady_clock::now();
  int shownPercent = -1;
  std::vector<std::uint8_t> chunk(std::size_t(8192) * std::size_t(channels) * 2);
  for (std::uint64_t done = 0; ok && done < samples;) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(8192, samples - done));
    const std::size_t got = renderPcm16(render, chunk.data(), want);
    ok = got == want && writeOutput(r.out, chunk.data(), got * std::size_t(channels) * 2, reason);
    done += got;
    if (terminal && std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
      const int percent = int(done * 100 / samples);
      if (percent != shownPercent) {
        std::fprintf(stderr, "\rvornal-wav: rendering %s.. %d%%", cl.inPath, percent);
        std::fflush(stderr);
        shownPercent = percent;
      }
    }
  }
  if (shownPercent >= 0) std::fprintf(stderr, "\r\n");
  if (!ok || !finishOutput(r.out, reason)) {
    discardOutput(r.out);
    std::fprintf(r.msg, "Failed to write %s: %s\n", cl.outPath, reason.c_str());
    return 1;
  }
  std::fprintf(r.msg,
               "vornal-wav: %s (%s, %u frames at %u Hz) -> %s (%llu frames, %s s at %u Hz, %s, %s "
               "at %u Hz)\n",
               cl.inPath, prepared.form.c_str(), unsigned(info.numFrames), unsigned(info.rate),
               cl.outPath, static_cast<unsigned long long>(frames),
               fixed2(double(samples) / options.sampleRate).c_str(), unsigned(options.sampleRate),
               options.stereo == StereoMode::Mono  ? "mono"
               : options.stereo == StereoMode::Abc ? "stereo ABC"
                                                   : "stereo ACB",
               options.chip == ChipType::Ym2149 ? "YM2149" : "AY-3-8910", unsigned(info.clock));
  return 0;
}

} // namespace

int programMain(int argc, char** argv) {
  return runCommandLine<CommandLine>(argc, argv, kInfo, parseArgs,
                                     [](const CommandLine& c, Run& r) { return run(c, r); });
}
