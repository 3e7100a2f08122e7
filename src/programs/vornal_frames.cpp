// vornal-frames: lists the frames of a packed or compact song as the replay
// decoder plays them, one line per frame, for checking a replay routine
// against.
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
    "Lists the frames of a packed or compact song as the replay decoder plays them,\n"
    "one line per frame: frame number, change mask (of a compact song: the registers\n"
    "written), the 16 register values, \"loop\" on the loop frame and \"wrap\" on the\n"
    "first frame after the song wrapped. FIRST frames are skipped (counted in plays, so\n"
    "past the end the song goes on at its loop); COUNT lines are listed, by default the\n"
    "song's frame count.\n"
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

const char* compactDamage(int code) {
  switch (code) {
  case VORNAL_REPLAY_TRUNCATED:
    return "the header, a dictionary or an item runs past the end of the file";
  case VORNAL_REPLAY_BAD_ITEM:
    return "a byte that starts no item, a mask not in the dictionary or not of registers 0-13, "
           "or a page that does not hold its items";
  case VORNAL_REPLAY_BAD_REF:
    return "a reference outside its page, not wholly before itself, not on an item, nested "
           "too deep or replaying a page's last item";
  case VORNAL_REPLAY_BAD_SONG:
    return "the frame count, the loop position, a key frame or the end is not as the header "
           "says";
  default:
    return "not a compact song";
  }
}

// The part of a listing the command line chose.
struct Steps {
  std::uint32_t first = 0, count = 0;
  bool countGiven = false;
};

// Plays steps [0, first + count) with `next`, which decodes a frame into
// `regs`, gives its number and mask and returns the decoder's code; prints a
// line for each step from `first` on. False when the decoder fails, with its
// code in `code`: the caller says why.
template <typename Next>
bool listSteps(const Steps& steps, std::uint16_t loopFrame, const std::uint8_t (&regs)[16],
               int& code, Next next) {
  const std::uint64_t end = std::uint64_t(steps.first) + steps.count;
  for (std::uint64_t step = 0; step < end; ++step) {
    std::uint16_t frame = 0, mask = 0;
    code = next(frame, mask);
    if (code < 0) return false;
    if (code == VORNAL_REPLAY_END) break;
    if (step < steps.first) continue;
    char line[128];
    int n = std::snprintf(line, sizeof line, "%5u %04X", unsigned(frame), unsigned(mask));
    for (int reg = 0; reg < 16; ++reg)
      n += std::snprintf(line + n, sizeof line - std::size_t(n), " %02x", unsigned(regs[reg]));
    if (frame == loopFrame) n += std::snprintf(line + n, sizeof line - std::size_t(n), " loop");
    if (code == VORNAL_REPLAY_WRAPPED)
      std::snprintf(line + n, sizeof line - std::size_t(n), " wrap");
    std::puts(line);
  }
  return true;
}

int listPacked(const char* path, const vornal::Bytes& packed, Steps steps) {
  vornal_replay r;
  int code = vornal_replay_open(&r, packed.data(), packed.size());
  if (code < 0) {
    std::printf("Bad packed song %s: %s\n", path, damage(code));
    return 1;
  }
  if (!steps.countGiven) steps.count = r.numFrames;
  std::uint8_t regs[16] = {0};
  const bool ok =
      listSteps(steps, r.loopFrame, regs, code, [&](std::uint16_t& frame, std::uint16_t& mask) {
        const int result = vornal_replay_next(&r, regs);
        frame = r.frame, mask = r.mask;
        return result;
      });
  if (!ok) {
    std::printf("Bad packed song %s: %s\n", path, damage(code));
    return 1;
  }
  return 0;
}

// A compact song is checked whole first: a damaged one lists nothing.
int listCompact(const char* path, const vornal::Bytes& song, Steps steps) {
  vornal_compact c;
  int code = vornal_compact_check(song.data(), song.size());
  if (code == 0) code = vornal_compact_open(&c, song.data(), song.size());
  if (code < 0) {
    std::printf("Bad compact song %s: %s\n", path, compactDamage(code));
    return 1;
  }
  if (!steps.countGiven) steps.count = c.numFrames;
  std::uint8_t regs[16] = {0};
  const bool ok =
      listSteps(steps, c.loopFrame, regs, code, [&](std::uint16_t& frame, std::uint16_t& mask) {
        const int result = vornal_compact_next(&c, regs);
        frame = c.frame, mask = c.mask;
        return result;
      });
  if (!ok) {
    std::printf("Bad compact song %s: %s\n", path, compactDamage(code));
    return 1;
  }
  return 0;
}

int list(const char* path, const Steps& steps) {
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
  const vornal::Bytes song = file.bytes;
  return vornal_song_is_compact(song.data(), song.size()) ? listCompact(path, song, steps)
                                                          : listPacked(path, song, steps);
}

// The program's entry with the arguments in UTF-8.
int framesMain(int argc, char** argv) {
  // A reader that goes away ends the listing with a status, not a signal;
  // a mapped song cut short by another process, with a line.
  vornal::installOutputSignalHandlers();
  if (argc > 1) vornal::setBusErrorReport(fileno(stdout), argv[1]);
  int helpStatus = 0;
  if (vornal::helpOrVersion(argc, argv, kInfo, helpStatus)) return helpStatus;
  Steps steps;
  steps.countGiven = argc > 3;
  if (argc < 2 || argc > 4 || (argc > 2 && !parseCount(argv[2], steps.first)) ||
      (argc > 3 && !parseCount(argv[3], steps.count))) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  int status;
  try {
    status = list(argv[1], steps);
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
