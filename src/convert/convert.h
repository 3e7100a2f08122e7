// A whole conversion in memory: unwrap, read, the frame steps, write.
#pragma once

#include "ym_song.h"

namespace vornal {

struct ConvertOptions {
  std::uint32_t clock = 0;       // --clock or --machine; 0: keep the song's clock
  std::uint32_t sourceClock = 0; // --source-clock; 0: not given
  std::uint32_t rate = 0;        // --rate; 0: keep the song's rate
  int chip = 1;                  // --chip
  bool chipGiven = false;
  bool exact = false; // leave repeated envelope writes as they are
  bool strip = false; // chip registers only
};

// What a conversion did, for the one line the program prints.
struct ConvertReport {
  std::string wrapper;    // "LHA", "gzip" or empty
  std::string sourceForm; // "YM3!", "VGM", ...
  bool sourceInterleaved = true;
  std::uint32_t sourceFrames = 0;
  std::uint32_t sourceRate = 0;
  std::uint32_t sourceClock = 0;
  std::string form; // "YM5!" or "YM6!"
  std::uint32_t frames = 0;
  std::uint32_t rate = 0;
  std::uint32_t clock = 0;
  std::uint32_t loopFrame = 0;
  bool resampled = false;
  std::uint32_t mergedWrites = 0; // register 13 writes merged by resampling
  bool retuned = false;
  double worstCents = 0;
  std::uint32_t restartsKept = 0;
  bool stripped = false;
};

// Converts the file's bytes. On failure `error` says why in one line;
// `optionError` tells an option that does not fit the song from a damaged
// or unreadable song.
struct ConvertResult {
  bool ok = false;
  bool optionError = false;
  std::string error;
};

ConvertResult convertSong(Bytes input, const ConvertOptions& options,
                          std::vector<std::uint8_t>& output, ConvertReport& report);

} // namespace vornal
