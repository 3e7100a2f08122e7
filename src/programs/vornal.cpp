// vornal: packs a YM register-dump song into a stream of frame records.
// The run: load the song, find its register data, write the prefix and the
// records to a safe output, report one line.
#include "packer.h"
#include "program_main.h"
#include "safe_output.h"
#include "song_input.h"
#include "song_layout.h"
#include "unwrap.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

using namespace vornal;

namespace {

// Prefixes up to this size go out in the same buffer as the first records.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Longer ones are copied file to file where the system can.
constexpr std::size_t kCopyAtLeast = 64 * 1024;

// Copies a long prefix file to file, then puts the loop offset field in.
// Unsupported when the system or the output cannot do that.
CopyResult copyPrefix(Output& out, const SongFile& song, std::size_t prefixBytes,
                      const std::uint8_t* header, std::string& reason) {
  if (song.fd < 0 || out.direct || prefixBytes < kCopyAtLeast) return CopyResult::Unsupported;
  const CopyResult copy = copyFromFile(out, song.fd, 0, prefixBytes, reason);
  if (copy != CopyResult::Copied) return copy;
  return patchOutput(out, kLoopFieldOffset, header + kLoopFieldOffset, 2, reason)
             ? CopyResult::Copied
             : CopyResult::Failed;
}

// True when a direct output is the file being read.
bool sameFile(const Output& out, const SongFile& song) {
#ifdef _WIN32
  // Wine cannot tell the volume of a standard handle the shell opened on a
  // file, and reports 0: the file id decides alone. A false match would
  // only cost a copy of the song in memory.
  if (out.device == 0 || song.device == 0) return out.inode != 0 && out.inode == song.inode;
#endif
  return out.device == song.device && out.inode == song.inode;
}

// Writes the song prefix with the loop offset field in place of bytes 28-29,
// then every frame record, through one reused buffer. Returns the byte
// count written, or -1 with `reason` set.
std::int64_t writePackedSong(Output& out, const SongFile& song, const RegView& view, std::FILE* msg,
                             const char* inPath, bool& progressShown, std::string& reason) {
  std::uint8_t chunk[kChunkBytes];
  const std::size_t prefixBytes = view.ymRegStream;
  const std::size_t head = std::min(prefixBytes, kChunkBytes / 2);
  std::memcpy(chunk, song.bytes.data(), head);
  putLoopField(chunk, loopOffsetField(song.bytes, view));
  std::size_t used = head;
  // Songs read without their digidrums: the header from memory, the rest of
  // the prefix from the file.
  const std::uint64_t filePrefix = prefixBytes + song.omitted;
  if (song.omitted > 0) {
    if (!writeOutput(out, chunk, kHeaderBytes, reason) ||
        !copyFileRange(out, song.fd, kHeaderBytes, filePrefix - kHeaderBytes, reason))
      return -1;
    used = 0;
  } else if (head < prefixBytes) {
    const CopyResult copy = copyPrefix(out, song, prefixBytes, chunk, reason);
    if (copy == CopyResult::Failed) return -1;
    if (copy == CopyResult::Unsupported &&
        (!writeOutput(out, chunk, head, reason) ||
         !writeOutput(out, song.bytes.data() + head, prefixBytes - head, reason)))
      return -1;
    used = 0;
  }
  std::fprintf(msg, "vornal: packing %s..", inPath);
  std::fflush(msg);
  progressShown = true;
  noteProgressShown();

  FramePass pass = startFramePass();
  while (pass.currFrame < view.numFrames) {
    used += packFrames(pass, song.bytes, view, view.numFrames, chunk + used, kChunkBytes - used);
    if (kChunkBytes - used < kMaxRecordBytes) {
      if (!writeOutput(out, chunk, used, reason)) return -1;
      used = 0;
    }
  }
  if (used > 0 && !writeOutput(out, chunk, used, reason)) return -1;
  return std::int64_t(filePrefix + pass.recordBytes);
}

// The run after the command line has been checked. May throw when memory
// runs out; `out` is left for the caller to discard.
int run(const char* inPath, const char* outPath, std::FILE* msg, Output& out, bool& progressShown) {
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
  if (looksLikeLha(song.bytes)) {
    Bytes data = song.bytes;
    std::vector<std::uint8_t> unpacked;
    const Unwrapped unwrapped = unwrapSong(data, unpacked, Wrappers::Lha);
    if (!unwrapped.ok) {
      std::fprintf(msg, "Bad song %s: %s\n", inPath, unwrapped.error.c_str());
      return 1;
    }
    holdUnpacked(song, std::move(unpacked));
  }

  const LayoutResult layout = walkLayout(song.bytes);
  if (!layout.ok) {
    std::fprintf(msg, "Bad song %s: %s\n", inPath, layout.error.c_str());
    return 1;
  }

  if (!openOutput(outPath, out)) {
    std::fprintf(msg, "Failed to open %s\n", outPath);
    return 1;
  }
  // Writing in place into the file being read (a descriptor the shell
  // opened on it) must not change what is still to be read.
  if (out.direct && sameFile(out, song) && !detachSong(song)) {
    discardOutput(out);
    std::fprintf(msg, "Failed to read %s: %s\n", inPath, std::strerror(ENOMEM));
    return 1;
  }
  std::string reason;
  const std::int64_t outBytes =
      writePackedSong(out, song, layout.view, msg, inPath, progressShown, reason);
  // Let go of the input before the rename: Windows refuses to replace a
  // file that is open or mapped, as in `vornal song.ym song.ym`.
  const std::int64_t inSize = song.inSize;
  releaseSong(song);
  if (outBytes < 0 || !finishOutput(out, reason)) {
    discardOutput(out);
    // After the progress text the failure finishes its line.
    std::fprintf(msg, "%sFailed to write %s: %s\n", progressShown ? " " : "", outPath,
                 reason.c_str());
    return 1;
  }
  std::fprintf(msg, " Done. %" PRId64 " bytes -> %" PRId64 " bytes\n", inSize, outBytes);
  return 0;
}

} // namespace

// The command line is the one vornal has always had: two paths, anything
// after them ignored.
int programMain(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Usage: vornal input outout\n");
    return 1;
  }
  const char* inPath = argv[1];
  const char* outPath = argv[2];
  return runWriting(inPath, outPath, [&](Run& r) {
    return run(inPath, outPath, r.msg, r.out, r.progressShown);
  });
}
