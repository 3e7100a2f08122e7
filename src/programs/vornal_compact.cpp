// vornal-compact: writes a song vornal reads as a compact song, in which
// runs of frames that occurred before are replayed by references.
#include "compact.h"
#include "program_main.h"
#include "safe_output.h"
#include "song_input.h"
#include "song_layout.h"
#include "unwrap.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace vornal;

namespace {

const char* const kUsage = "Usage: vornal-compact [--page BYTES] INPUT OUTPUT\n";

const vornal::ProgramInfo kInfo = {
    "vornal-compact", kUsage,
    "Writes a song vornal reads (YM5!/YM6!, interleaved, in an LHA archive or not) as a\n"
    "compact song: frame records with masks from a table, and references that replay\n"
    "runs of earlier records. The compact song is played back and compared with the\n"
    "source, frame by frame, before it is written.\n"
    "\n"
    "  --page BYTES  no record or reference crosses a page of this many bytes (a power\n"
    "                of two from 256 to 65536), for players that map one page at a time\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "  --            every argument after it is a path\n"
    "\n"
    "One line on standard output gives the input and output bytes and the bytes per\n"
    "frame; the status is 0, or 1 on any error, which leaves every file as it was.\n"};

struct CommandLine {
  std::uint32_t pageBytes = 0;
  const char* inPath = nullptr;
  const char* outPath = nullptr;
};

// A page size: decimal digits only, and a size a compact song can have.
bool parsePage(const char* text, std::uint32_t& out) {
  if (*text == '\0') return false;
  std::uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > kMaxPageBytes) return false;
    value = value * 10 + std::uint32_t(*p - '0');
  }
  if (value == 0 || !validPageBytes(value)) return false;
  out = value;
  return true;
}

// Reads the command line. False with `error` set (empty: print the usage).
bool parseArgs(int argc, char** argv, CommandLine& cl, std::string& error) {
  bool pageGiven = false, onlyPaths = false;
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
    if (arg != "--page") {
      error = "vornal-compact: unknown option " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      error = "vornal-compact: --page needs a value";
      return false;
    }
    if (pageGiven) {
      error = "vornal-compact: --page given twice";
      return false;
    }
    pageGiven = true;
    const char* value = argv[++i];
    if (!parsePage(value, cl.pageBytes)) {
      error = std::string("vornal-compact: --page takes a power of two from 256 to 65536, not ") +
              value;
      return false;
    }
  }
  if (paths.size() != 2) return false;
  cl.inPath = paths[0];
  cl.outPath = paths[1];
  return true;
}

// True when a direct output is the file being read.
bool sameFile(const Output& out, const SongFile& song) {
#ifdef _WIN32
  // Wine reports volume 0 for a standard handle the shell opened on a file:
  // the file id decides alone then.
  if (out.device == 0 || song.device == 0) return out.inode != 0 && out.inode == song.inode;
#endif
  return out.device == song.device && out.inode == song.inode;
}

// The one line of a successful run.
std::string summary(const CommandLine& cl, std::int64_t inBytes, std::uint64_t outBytes,
                    std::uint32_t frames) {
  char text[160];
  if (frames == 0)
    std::snprintf(text, sizeof text, "%" PRId64 " bytes) -> ", inBytes);
  else
    std::snprintf(text, sizeof text, "%" PRId64 " bytes, %u frames) -> ", inBytes, frames);
  std::string line = "vornal-compact: " + std::string(cl.inPath) + " (" + text + cl.outPath;
  if (frames == 0)
    std::snprintf(text, sizeof text, " (%" PRIu64 " bytes, no frames)", outBytes);
  else
    std::snprintf(text, sizeof text, " (%" PRIu64 " bytes, %.2f bytes per frame)", outBytes,
                  double(outBytes) / frames);
  line += text;
  if (cl.pageBytes != 0) line += "; pages of " + std::to_string(cl.pageBytes) + " bytes";
  return line;
}

// The run after the command line has been read. May throw when memory runs
// out; `out` is left for the caller to discard.
int run(const CommandLine& cl, std::FILE* msg, Output& out) {
  SongFile song;
  const InputResult input = loadSong(cl.inPath, song);
  switch (input.status) {
  case InputStatus::Ok:
    break;
  case InputStatus::OpenFailed:
    std::fprintf(msg, "Failed to open %s\n", cl.inPath);
    return 1;
  case InputStatus::ReadFailed:
    std::fprintf(msg, "Failed to read %s: %s\n", cl.inPath, input.reason.c_str());
    return 1;
  case InputStatus::BadSong:
    std::fprintf(msg, "Bad song %s: %s\n", cl.inPath, input.reason.c_str());
    return 1;
  }
  if (looksLikeLha(song.bytes)) {
    Bytes data = song.bytes;
    std::vector<std::uint8_t> unpacked;
    const Unwrapped unwrapped = unwrapSong(data, unpacked, Wrappers::Lha);
    if (!unwrapped.ok) {
      std::fprintf(msg, "Bad song %s: %s\n", cl.inPath, unwrapped.error.c_str());
      return 1;
    }
    holdUnpacked(song, std::move(unpacked));
  }
  const LayoutResult layout = walkLayout(song.bytes);
  if (!layout.ok) {
    std::fprintf(msg, "Bad song %s: %s\n", cl.inPath, layout.error.c_str());
    return 1;
  }
  const CompactResult compact = compactSong(song.bytes, layout.view, cl.pageBytes);
  if (!compact.ok) {
    std::fprintf(msg, "Cannot compact %s: %s\n", cl.inPath, compact.error.c_str());
    return 1;
  }

  // A song read without its digidrums (too large to map) has its prefix
  // copied from the file; any other is let go of first, as the output may
  // be the input itself.
  const std::int64_t inSize = song.inSize;
  const std::size_t prefixBytes = layout.view.ymRegStream;
  const std::uint64_t filePrefix = prefixBytes + song.omitted;
  if (song.omitted == 0) releaseSong(song);
  if (!openOutput(cl.outPath, out)) {
    std::fprintf(msg, "Failed to open %s\n", cl.outPath);
    return 1;
  }
  if (song.omitted > 0 && out.direct && sameFile(out, song)) {
    discardOutput(out);
    std::fprintf(msg, "Failed to read %s: %s\n", cl.inPath, std::strerror(ENOMEM));
    return 1;
  }
  std::string reason;
  bool written = true;
  if (song.omitted > 0)
    written = copyFileRange(out, song.fd, 0, filePrefix, reason) &&
              writeOutput(out, compact.bytes.data() + prefixBytes,
                          compact.bytes.size() - prefixBytes, reason);
  else
    written = writeOutput(out, compact.bytes.data(), compact.bytes.size(), reason);
  releaseSong(song);
  if (!written || !finishOutput(out, reason)) {
    discardOutput(out);
    std::fprintf(msg, "Failed to write %s: %s\n", cl.outPath, reason.c_str());
    return 1;
  }
  const std::uint64_t outBytes = filePrefix + (compact.bytes.size() - prefixBytes);
  std::fprintf(msg, "%s\n", summary(cl, inSize, outBytes, layout.view.numFrames).c_str());
  return 0;
}

} // namespace

int programMain(int argc, char** argv) {
  return runCommandLine<CommandLine>(
      argc, argv, kInfo, parseArgs,
      [](const CommandLine& c, Run& r) { return run(c, r.msg, r.out); });
}
