// vornal-frames: lists the frames of a packed song as the replay decoder
// plays them, one line per frame, for checking a replay routine against.
#include "vornal/replay.h"

#include "program_main.h"
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#ifdef _WIN32
#include "win_file.h"
#endif

namespace {

const char* const kUsage = "Usage: vornal-frames packed [first [count]]\n";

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

// Reads the whole file. Empty `reason` and false: it could not be opened.
bool readAll(const char* path, std::vector<std::uint8_t>& data, std::string& reason) {
#ifdef _WIN32
  std::FILE* f = _wfopen(vornal::win::systemPath(path).c_str(), L"rb");
#else
  std::FILE* f = std::fopen(path, "rb");
#endif
  if (f == nullptr) return false;
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    data.insert(data.end(), chunk, chunk + n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) reason = std::strerror(err);
  return !failed;
}

const char* damage(int code) {
  return code == VORNAL_REPLAY_NOT_KEY ? "frame 0 or the loop frame is not a full key frame"
                                       : "the header or a record runs past the end of the file";
}

int list(const char* path, std::uint32_t first, std::uint32_t count, bool countGiven) {
  std::vector<std::uint8_t> packed;
  std::string reason;
  if (!readAll(path, packed, reason)) {
    if (reason.empty())
      std::printf("Failed to open %s\n", path);
    else
      std::printf("Failed to read %s: %s\n", path, reason.c_str());
    return 1;
  }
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
#ifdef SIGPIPE
  // A reader that goes away ends the listing with a status, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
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
