// vornal-frames: lists the frames of a packed song as the replay decoder
// plays them, one line per frame, for checking a replay routine against.
#include "vornal/replay.h"

#include "program_main.h"
#include "song_input.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const char* const kUsage = "Usage: vornal-frames packed [first [count]]\n";

const vornal::ProgramInfo kInfo = {
    "vornal-frames", kUsage,
    "Lists the frames of a packed song as the replay decoder plays them, one line per\n"
    "frame: frame number, change mask, the 16 register values, \"loop\" on the loop frame\n"
    "and \"wrap\" on the first frame after the song wrapped. FIRST frames are skipped\n"
    "(counted in plays, so past the end the song goes on at its loop); COUNT lines are\n"
    "listed, by default the song's frame count.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's version\n"};

// A decimal number of at most 32 bits, nothing else.
bool parseCount(const char* text, std::uint32_t& out) {
  if (*text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + std::uint64_t(*p - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  out = std::uint32_t(value);
  return true;
}

const char* damage(int code) {
  return code == VORNAL_REPLAY_NOT_KEY ? "frame 0 or the loop frame is not a full key frame"
                                       : "the header or a record runs past the end of the file";
}

int list(const char* path, std::uint32_t first, std::uint32_t count, bool countGiven) {
  vornal::SongFile file;
  const vornal::InputResult input = vornal::loadFile(path, file);
  if (input.status == vornal::InputStatus::OpenFailed) {
    std::printf("Failed to open %s\n", path);
    return 1;
  }
  if (input.status != vornal::InputStatus::Ok) {
    std::printf("Failed to read %s: %s\n", path, input.reason.c_str());
    return 1;
  }
  const vornal::Bytes packed = file.bytes;
  vornal_replay r;
  int code = vornal_replay_open(&r, packed.data(), packed.size());
  if (code < 0) {
    std::printf("Bad packed song %s: %s\n", path, damage(code));
    return 1;
  }
  if (!countGiven) count = r.numFrames;
  std::uint8_t regs[16] = {0};
  const std::uint64_t end = std::uint64_t(first) + count;
  for (std::uint64_t step = 0; step < end; ++step) {
    code = vornal_replay_next(&r, regs);
    if (code < 0) {
      std::printf("Bad packed song %s: %s\n", path, damage(code));
      return 1;
    }
    if (code == VORNAL_REPLAY_END) break;
    if (step < first) continue;
    char line[128];
    int n = std::snprintf(line, sizeof line, "%5u %04X", unsigned(r.frame), unsigned(r.mask));
    for (int reg = 0; reg < 16; ++reg)
      n += std::snprintf(line + n, sizeof line - std::size_t(n), " %02x", unsigned(regs[reg]));
    if (r.frame == r.loopFrame) n += std::snprintf(line + n, sizeof line - std::size_t(n), " loop");
    if (code == VORNAL_REPLAY_WRAPPED)
      std::snprintf(line + n, sizeof line - std::size_t(n), " wrap");
    std::puts(line);
  }
  return 0;
}

// The program's entry with the arguments in UTF-8.
int framesMain(int argc, char** argv) {
  // A reader that goes away ends the listing with a status, not a signal;
  // a mapped song cut short by another process, with a line.
  vornal::installOutputSignalHandlers();
  if (argc > 1) vornal::setBusErrorReport(fileno(stdout), argv[1]);
  int helpStatus = 0;
  if (vornal::helpOrVersion(argc, argv, kInfo, helpStatus)) return helpStatus;
  std::uint32_t first = 0, count = 0;
  if (argc < 2 || argc > 4 || (argc > 2 && !parseCount(argv[2], first)) ||
      (argc > 3 && !parseCount(argv[3], count))) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  int status;
  try {
    status = list(argv[1], first, count, argc > 3);
  } catch (const std::bad_alloc&) {
    std::printf("Failed to read %s: %s\n", argv[1], std::strerror(ENOMEM));
    status = 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (errno != EPIPE)
      std::fprintf(stderr, "vornal-frames: failed to write: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

} // namespace

int programMain(int argc, char** argv) {
  return framesMain(argc, argv);
}
