// vornal: packs a YM register-dump song into a stream of frame records.
// The run: load the song, find its register data, write the prefix and the
// records to a safe output, report one line.
#include "packer.h"
#include "safe_output.h"
#include "song_input.h"
#include "song_layout.h"

#include <cinttypes>
#include <cstdio>

using namespace vornal;

namespace {

// Writes the song prefix with the loop offset field in place of bytes 28-29,
// then every frame record through one reused buffer. Returns the byte count
// written, or -1 with `reason` set.
std::int64_t writePackedSong(Output& out, Bytes ymData, const RegView& view, std::FILE* msg,
                             const char* inPath, bool& progressShown, std::string& reason) {
  std::uint8_t field[kHeaderBytes];
  putLoopField(field, loopOffsetField(ymData, view));
  if (!writeOutput(out, ymData.data(), kLoopFieldOffset, reason) ||
      !writeOutput(out, field + kLoopFieldOffset, 2, reason) ||
      !writeOutput(out, ymData.data() + kLoopFieldOffset + 2,
                   view.ymRegStream - kLoopFieldOffset - 2, reason))
    return -1;
  std::fprintf(msg, "vornal: packing %s..", inPath);
  std::fflush(msg);
  progressShown = true;

  std::uint64_t outBytes = view.ymRegStream;
  FramePass pass = startFramePass();
  std::uint8_t chunk[64 * 1024];
  while (pass.currFrame < view.numFrames) {
    const std::size_t n = packFrames(pass, ymData, view, view.numFrames, chunk, sizeof chunk);
    if (!writeOutput(out, chunk, n, reason)) return -1;
    outBytes += n;
  }
  return std::int64_t(outBytes);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Usage: vornal input outout\n");
    return 1;
  }
  const char* inPath = argv[1];
  const char* outPath = argv[2];
  installOutputSignalHandlers();
  // Text must never mix into a packed song written to our own stdout.
  std::FILE* msg = isOwnStdout(outPath) ? stderr : stdout;

  SongFile song;
  const InputResult input = loadSong(inPath, song);
  switch (input.status) {
  case InputStatus::Ok:
    break;
  case InputStatus::OpenFailed:
    std::fprintf(msg, "Failed to open %s\n", inPath);
    return 1;
  case InputStatus::ReadFailed:
    std::fprintf(msg, "Failed to read %s: %s\n", inPath, input.reason.c_str());
    return 1;
  case InputStatus::BadSong:
    std::fprintf(msg, "Bad song %s: %s\n", inPath, input.reason.c_str());
    return 1;
  }

  const LayoutResult layout = walkLayout(song.bytes);
  if (!layout.ok) {
    std::fprintf(msg, "Bad song %s: %s\n", inPath, layout.error.c_str());
    return 1;
  }

  Output out;
  if (!openOutput(outPath, out)) {
    std::fprintf(msg, "Failed to open %s\n", outPath);
    return 1;
  }
  std::string reason;
  bool progressShown = false;
  const std::int64_t outBytes =
      writePackedSong(out, song.bytes, layout.view, msg, inPath, progressShown, reason);
  if (outBytes < 0 || !finishOutput(out, reason)) {
    discardOutput(out);
    // After the progress text the failure finishes its line.
    std::fprintf(msg, "%sFailed to write %s: %s\n", progressShown ? " " : "", outPath,
                 reason.c_str());
    return 1;
  }
  std::fprintf(msg, " Done. %" PRId64 " bytes -> %" PRId64 " bytes\n", song.inSize, outBytes);
  releaseSong(song);
  return 0;
}
