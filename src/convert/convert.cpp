// A conversion from the file's bytes to the interleaved song, in the order
// read, resample, strip, retune, keep envelope restarts, write.
#include "convert.h"

namespace vornal {

namespace {

ConvertResult failed(std::string why, bool optionError = false) {
  ConvertResult result;
  result.error = std::move(why);
  result.optionError = optionError;
  return result;
}

ConvertResult fromRead(const ReadResult& read) {
  return read.ok ? ConvertResult{true, false, ""} : failed(read.error);
}

// The song's clock and rate as the options set them, before any step.
ConvertResult settleSource(YmSong& song, bool vgm, const ConvertOptions& options) {
  const bool ownClock = vgm || (song.hasClock && song.clock != 0);
  if (options.sourceClock != 0) {
    if (ownClock)
      return failed("--source-clock: this " + song.form + " song has its own clock, " +
                        std::to_string(song.clock) + " Hz",
                    true);
    song.clock = options.sourceClock;
  } else if (!song.hasClock && !vgm) {
    song.clock = 2000000; // songs without a clock field come from the Atari ST
  }
  if (options.clock != 0 && song.clock == 0)
    return failed("--clock/--machine: this " + song.form +
                      " song's clock is 0; give its clock with --source-clock",
                  true);
  if (options.rate != 0 && song.rate == 0)
    return failed(
        "--rate: this " + song.form + " song's frame rate is 0, so it cannot be resampled", true);
  return ConvertResult{true, false, ""};
}

} // namespace

ConvertResult convertSong(Bytes input, const ConvertOptions& options,
                          std::vector<std::uint8_t>& output, ConvertReport& report) {
  report = ConvertReport();
  std::vector<std::uint8_t> storage;
  Bytes data = input;
  const Unwrapped unwrapped = unwrapSong(data, storage, Wrappers::LhaOrGzip);
  if (!unwrapped.ok) return failed(unwrapped.error);
  report.wrapper = unwrapped.wrapper;
  ConvertResult step;

  YmSong song;
  const SongForm form = detectForm(data);
  switch (form) {
  case SongForm::Ym:
    if (options.chipGiven) {
      song.form = std::string(reinterpret_cast<const char*>(data.data()), 4);
      return failed("--chip applies to VGM songs; this is a " + song.form + " song", true);
    }
    step = fromRead(readYm(data, song));
    break;
  case SongForm::Vgm: {
    VgmOptions vgm;
    vgm.rate = options.rate;
    vgm.chip = options.chip;
    vgm.chipGiven = options.chipGiven;
    step = fromRead(readVgm(data, vgm, song));
    if (!step.ok && vgm.chip == 2 && step.error.rfind("--chip", 0) == 0) step.optionError = true;
    break;
  }
  case SongForm::NoRegisterData:
    return failed("a " + std::string(reinterpret_cast<const char*>(data.data()), 4) +
                  " song holds samples or tracker patterns, not register data, so it cannot "
                  "be converted");
  default:
    return failed("not a song vornal-ym knows: no YM2!-YM6!, Vgm or archive identifier at its "
                  "start");
  }
  if (!step.ok) return step;
  const bool vgm = form == SongForm::Vgm;
  report.sourceForm = song.form;
  report.sourceInterleaved = song.interleaved;
  report.sourceFrames = song.numFrames();
  report.sourceRate = song.rate;
  step = settleSource(song, vgm, options);
  if (!step.ok) return step;
  report.sourceClock = song.clock;
  if (song.numDigiDrums > 0xFFFF)
    return failed("the song has " + std::to_string(song.numDigiDrums) +
                  " digidrums, more than the 65535 a YM5! song holds");

  // A VGM is read at the asked rate already.
  if (!vgm && options.rate != 0 && options.rate != song.rate) {
    step = fromRead(resampleFrames(song, options.rate, report.mergedWrites));
    if (!step.ok) return step;
    report.resampled = true;
  } else if (!vgm && options.rate != 0 && song.loopFrame >= song.numFrames()) {
    // Resampling to the song's own rate keeps every frame; the loop frame
    // follows the rule of every resample.
    song.loopFrame = song.numFrames();
  }
  if (song.numFrames() > kMaxOutputFrames)
    return failed("the song has " + std::to_string(song.numFrames()) + " frames, more than the " +
                  std::to_string(kMaxOutputFrames) + " a packed song can hold");
  if (options.strip) {
    stripFrames(song);
    song.form = "YM5!";
    report.stripped = true;
  }
  if (options.clock != 0) {
    report.retuned = options.clock != song.clock;
    retuneFrames(song, options.clock, report.worstCents);
  }
  if (!options.exact) report.restartsKept = keepEnvelopeRestarts(song);

  output = writeYm(song);
  report.form = song.form == "YM6!" ? "YM6!" : "YM5!";
  report.frames = song.numFrames();
  report.rate = song.rate;
  report.clock = song.clock;
  report.loopFrame = song.loopFrame;
  ConvertResult result;
  result.ok = true;
  return result;
}

} // namespace vornal
