#include "song_render.h"

#include <algorithm>
#include <cstring>

namespace vornal {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::string decoderError(int code) {
  switch (code) {
  case VORNAL_REPLAY_TRUNCATED:
    return "the header or a record runs past the end of the file";
  case VORNAL_REPLAY_NOT_KEY:
    return "frame 0 or the loop frame is not a full key frame";
  case VORNAL_REPLAY_BAD_ITEM:
    return "a compact item that is not one";
  case VORNAL_REPLAY_BAD_REF:
    return "a compact reference that points outside what it may replay";
  case VORNAL_REPLAY_BAD_SONG:
    return "the compact header does not match the song";
  default:
    return "the decoder stopped with code " + std::to_string(code);
  }
}

// One frame from the decoder: the registers it writes, under the chip rule.
int nextFrame(SongRender& r, std::uint16_t& mask) {
  const int code = r.kind == SongKind::Packed ? vornal_replay_next(&r.packed, r.regs)
                                              : vornal_compact_next(&r.compact, r.regs);
  mask = r.kind == SongKind::Packed ? r.packed.mask : r.compact.mask;
  return code;
}

// The tick frame `f` starts on.
std::uint64_t frameTick(const SongRender& r, std::uint64_t f) {
  return f * r.info.clock / (std::uint64_t(kClocksPerTick) * r.info.rate);
}

// Plays the next frame, or once the song is over the filter's tail.
void playFrame(SongRender& r) {
  if (r.frame < r.frames) {
    std::uint16_t mask = 0;
    if (!r.songEnded && r.error == 0) {
      const int code = nextFrame(r, mask);
      if (code < 0) r.error = code;
      if (code <= 0) {
        r.songEnded = true;
        mask = 0;
      }
    }
    // Registers 0-13 that the frame writes; register 13 only when it is
    // not 0xFF, and every such write restarts the envelope. Never 14-15.
    for (int reg = 0; reg < 14; ++reg)
      if ((mask >> reg & 1) && (reg != 13 || r.regs[13] != 0xFF))
        writeRegister(r.chip, r.synth, reg, r.regs[reg]);
    ++r.frame;
    runChip(r.chip, r.synth, frameTick(r, r.frame));
  } else {
    // Past the last frame the chip plays on while the last samples' filter
    // windows fill: a frame's worth at a time.
    runChip(r.chip, r.synth, r.chip.now + std::max<std::uint64_t>(frameTick(r, 1), 1));
  }
  finishSamples(r.synth);
}

} // namespace

bool isPackedSong(Bytes song) {
  vornal_replay r;
  if (vornal_replay_open(&r, song.data(), song.size()) != 0) return false;
  std::uint8_t regs[16] = {};
  for (std::uint32_t f = 0; f < r.numFrames; ++f)
    if (vornal_replay_next(&r, regs) <= 0) return false;
  return r.pos == song.size();
}

bool inspectSong(Bytes song, SongKind kind, SongClock& info, std::string& error) {
  info = SongClock();
  if (kind == SongKind::Packed) {
    vornal_replay r;
    int code = vornal_replay_open(&r, song.data(), song.size());
    std::uint8_t regs[16] = {};
    for (std::uint32_t f = 0; code == 0 && f < r.numFrames; ++f) {
      const int step = vornal_replay_next(&r, regs);
      if (step < 0) code = step;
    }
    // The first frame after the wrap too: the loop key frame.
    if (code == 0 && r.numFrames > 0) {
      const int step = vornal_replay_next(&r, regs);
      if (step < 0) code = step;
    }
    if (code < 0) {
      error = decoderError(code);
      return false;
    }
    info.numFrames = r.numFrames;
    info.restartFrame = r.loopFrame < r.numFrames ? r.loopFrame : 0;
  } else {
    const int code = vornal_compact_check(song.data(), song.size());
    vornal_compact c;
    const int open = code == 0 ? vornal_compact_open(&c, song.data(), song.size()) : code;
    if (open < 0) {
      error = decoderError(open);
      return false;
    }
    info.numFrames = c.numFrames;
    info.restartFrame = c.loopFrame < c.numFrames ? c.loopFrame : 0;
  }
  // The song prefix's header: a YM5! or YM6! song says its clock and rate.
  const bool hasClock = song.size() >= 28 && (std::memcmp(song.data(), "YM5!", 4) == 0 ||
                                              std::memcmp(song.data(), "YM6!", 4) == 0);
  if (hasClock) {
    const std::uint32_t clock = be32(song.data() + 22);
    const std::uint32_t rate = std::uint32_t(song[26]) << 8 | song[27];
    if (clock != 0) info.clock = clock;
    if (rate != 0) info.rate = rate;
  }
  if (info.clock > kMaxClock) {
    error = "its chip clock of " + std::to_string(info.clock) + " Hz is above the " +
            std::to_string(kMaxClock) + " Hz the chip model runs at";
    return false;
  }
  return true;
}

std::uint64_t samplesForFrames(const SongClock& info, std::uint64_t frames,
                               std::uint32_t sampleRate) {
  return frames * sampleRate / info.rate;
}

int outputChannels(const RenderOptions& options) {
  return options.stereo == StereoMode::Mono ? 1 : 2;
}

void startRender(SongRender& r, Bytes song, SongKind kind, const SongClock& info,
                 const RenderOptions& options, std::uint64_t samples) {
  r = SongRender();
  r.kind = kind;
  r.info = info;
  r.samples = samples;
  // Every frame that starts before the last sample's time.
  r.frames = (samples * info.rate + options.sampleRate - 1) / options.sampleRate;
  if (kind == SongKind::Packed)
    vornal_replay_open(&r.packed, song.data(), song.size());
  else
    vornal_compact_open(&r.compact, song.data(), song.size());
  startChip(r.chip, options.chip, options.stereo);
  startSynth(r.synth, options.sampleRate, info.clock, outputChannels(options), options.dcBlock);
}

std::size_t renderFloat(SongRender& r, float* out, std::size_t count) {
  const std::size_t channels = std::size_t(r.synth.channels);
  std::size_t given = 0;
  while (given < count && r.given < r.samples) {
    std::vector<float>& ready = r.synth.ready;
    if (r.readyAt * channels >= ready.size()) {
      ready.clear();
      r.readyAt = 0;
      playFrame(r);
      continue;
    }
    const std::size_t available = ready.size() / channels - r.readyAt;
    const std::size_t n =
        std::size_t(std::min<std::uint64_t>({available, count - given, r.samples - r.given}));
    std::copy_n(ready.begin() + std::ptrdiff_t(r.readyAt * channels), n * channels,
                out + given * channels);
    r.readyAt += n;
    given += n;
    r.given += n;
  }
  return given;
}

std::size_t renderPcm16(SongRender& r, std::uint8_t* out, std::size_t count) {
  const std::size_t channels = std::size_t(r.synth.channels);
  float block[1024];
  const std::size_t perBlock = 1024 / channels;
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = renderFloat(r, block, std::min(perBlock, count - done));
    if (n == 0) break;
    for (std::size_t i = 0; i < n * channels; ++i) {
      float v = block[i] * 32767.0f;
      v = std::min(32767.0f, std::max(-32768.0f, v));
      const int sample = int(v + (v >= 0 ? 0.5f : -0.5f));
      const std::size_t at = (done * channels + i) * 2;
      out[at] = std::uint8_t(sample & 0xFF);
      out[at + 1] = std::uint8_t((sample >> 8) & 0xFF);
    }
    done += n;
  }
  return done;
}

std::array<std::uint8_t, 44> wavHeader(std::uint32_t sampleRate, int channels,
                                       std::uint64_t samples) {
  std::array<std::uint8_t, 44> h{};
  const std::uint32_t dataBytes = std::uint32_t(samples * std::uint64_t(channels) * 2);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      h[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    h[at] = std::uint8_t(v);
    h[at + 1] = std::uint8_t(v >> 8);
  };
  std::memcpy(h.data(), "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1); // PCM
  put16(22, std::uint32_t(channels));
  put32(24, sampleRate);
  put32(28, sampleRate * std::uint32_t(channels) * 2);
  put16(32, std::uint32_t(channels) * 2);
  put16(34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put32(40, dataBytes);
  return h;
}

std::uint64_t maxWavSamples(int channels) {
  return (0xFFFFFFFFull - 36) / (std::uint64_t(channels) * 2);
}

} // namespace vornal
