// vornal-ym: turns a song of any form vornal-ym reads (YM2! to YM6!, VGM,
// VGZ, inside an LHA archive or not) into an interleaved YM5!/YM6! song
// for vornal, retuned and resampled on request.
#include "convert.h"
#include "program_main.h"
#include "safe_output.h"
#include "song_input.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace vornal;

namespace {

const char* const kUsage =
    "Usage: vornal-ym [--clock HZ | --machine NAME] [--source-clock HZ] [--rate HZ] "
    "[--chip 1|2] [--exact] [--strip] INPUT OUTPUT\n";

const vornal::ProgramInfo kInfo = {
    "vornal-ym", kUsage,
    "Turns a song of any form (YM2! to YM6!, VGM or VGZ, in an LHA archive or gzip stream or\n"
    "not) into the interleaved YM5!/YM6! song vornal packs.\n"
    "\n"
    "  --machine NAME     retune to the chip clock of st, msx, zx128 or cpc\n"
    "  --clock HZ         retune to this chip clock\n"
    "  --source-clock HZ  the clock of a song that has no clock field\n"
    "  --rate HZ          resample to this many frames per second (VGM: read at it)\n"
    "  --chip 1|2         which chip of a VGM with two\n"
    "  --exact            leave repeated envelope writes as they are\n"
    "  --strip            keep only what the chip reads; drop digidrums and effects\n"
    "  --help             this text\n"
    "  --version          the program's version\n"
    "  --                 every argument after it is a path\n"
    "\n"
    "One line on standard output tells what was done; the status is 0, or 1 on any error,\n"
    "which leaves every file as it was.\n"};

struct Machine {
  const char* name;
  std::uint32_t clock;
};
const Machine kMachines[] = {
    {"st", 2000000}, {"msx", 1789772}, {"zx128", 1773400}, {"cpc", 1000000}};

// A decimal number from `low` to `high`, nothing else.
bool parseNumber(const char* text, std::uint32_t low, std::uint32_t high, std::uint32_t& out) {
  if (*text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + std::uint64_t(*p - '0');
    if (value > high) return false;
  }
  if (value < low) return false;
  out = std::uint32_t(value);
  return true;
}

struct CommandLine {
  ConvertOptions options;
  const char* inPath = nullptr;
  const char* outPath = nullptr;
};

// Reads the command line. False with `error` set (empty: print the usage).
bool parseArgs(int argc, char** argv, CommandLine& cl, std::string& error) {
  bool clockGiven = false, machineGiven = false, rateGiven = false, sourceGiven = false;
  bool onlyPaths = false;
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
    if (arg == "--exact") {
      cl.options.exact = true;
      continue;
    }
    if (arg == "--strip") {
      cl.options.strip = true;
      continue;
    }
    const bool takesValue = arg == "--clock" || arg == "--machine" || arg == "--source-clock" ||
                            arg == "--rate" || arg == "--chip";
    if (!takesValue) {
      error = "vornal-ym: unknown option " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      error = "vornal-ym: " + arg + " needs a value";
      return false;
    }
    const char* value = argv[++i];
    std::uint32_t number = 0;
    if (arg == "--machine") {
      if (machineGiven) {
        error = "vornal-ym: --machine given twice";
        return false;
      }
      machineGiven = true;
      bool found = false;
      for (const Machine& m : kMachines)
        if (std::strcmp(value, m.name) == 0) {
          cl.options.clock = m.clock;
          found = true;
        }
      if (!found) {
        error = std::string("vornal-ym: --machine takes st, msx, zx128 or cpc, not ") + value;
        return false;
      }
      continue;
    }
    if (arg == "--chip") {
      if (std::strcmp(value, "1") != 0 && std::strcmp(value, "2") != 0) {
        error = std::string("vornal-ym: --chip takes 1 or 2, not ") + value;
        return false;
      }
      cl.options.chip = value[0] - '0';
      cl.options.chipGiven = true;
      continue;
    }
    // Clocks are 32-bit in a song, rates 16-bit.
    const bool rate = arg == "--rate";
    if (!parseNumber(value, 1, rate ? 0xFFFF : 0xFFFFFFFF, number)) {
      error = "vornal-ym: " + arg + " takes a whole number of Hz from 1 to " +
              (rate ? "65535" : "4294967295") + ", not " + value;
      return false;
    }
    bool& given = arg == "--clock" ? clockGiven : rate ? rateGiven : sourceGiven;
    if (given) {
      error = "vornal-ym: " + arg + " given twice";
      return false;
    }
    given = true;
    if (arg == "--clock") cl.options.clock = number;
    if (rate) cl.options.rate = number;
    if (arg == "--source-clock") cl.options.sourceClock = number;
  }
  if (clockGiven && machineGiven) {
    error = "vornal-ym: give --clock or --machine, not both";
    return false;
  }
  if (paths.size() != 2) return false;
  cl.inPath = paths[0];
  cl.outPath = paths[1];
  return true;
}

// "12.34": the error printed to two places.
std::string cents(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The one line of a successful run.
std::string summary(const CommandLine& cl, const ConvertReport& r) {
  std::string line = "vornal-ym: " + std::string(cl.inPath) + " (";
  if (!r.wrapper.empty()) line += r.wrapper + ", ";
  line += r.sourceForm;
  if (!r.sourceInterleaved) line += " frame after frame";
  line += ", " + std::to_string(r.sourceFrames) + " frames) -> " + cl.outPath + " (" + r.form +
          ", " + std::to_string(r.frames) + " frames at " + std::to_string(r.rate) + " Hz, clock " +
          std::to_string(r.clock) + " Hz)";
  if (r.resampled) {
    line += "; resampled from " + std::to_string(r.sourceRate) + " Hz";
    if (r.mergedWrites > 0)
      line += ", " + std::to_string(r.mergedWrites) + " envelope writes merged";
  }
  if (r.stripped) line += "; effect bits stripped";
  if (r.retuned)
    line += "; retuned from " + std::to_string(r.sourceClock) + " Hz, worst pitch error " +
            cents(r.worstCents) + " cents";
  if (cl.options.exact)
    line += "; envelope writes left as they are";
  else
    line += "; " + std::to_string(r.restartsKept) + " envelope restarts kept";
  return line;
}

// The run after the command line has been read. May throw when memory runs
// out; `out` is left for the caller to discard.
int run(const CommandLine& cl, std::FILE* msg, Output& out) {
  SongFile song;
  const InputResult input = loadFile(cl.inPath, song);
  switch (input.status) {
  case InputStatus::Ok:
    break;
  case InputStatus::OpenFailed:
    std::fprintf(msg, "Failed to open %s\n", cl.inPath);
    return 1;
  case InputStatus::ReadFailed:
  case InputStatus::BadSong:
    std::fprintf(msg, "Failed to read %s: %s\n", cl.inPath, input.reason.c_str());
    return 1;
  }
  std::vector<std::uint8_t> converted;
  ConvertReport report;
  const ConvertResult result = convertSong(song.bytes, cl.options, converted, report);
  // The input is let go before the output is touched: the output may be
  // the input itself.
  releaseSong(song);
  if (!result.ok) {
    std::fprintf(msg, "%s %s: %s\n", result.optionError ? "Cannot convert" : "Bad song", cl.inPath,
                 result.error.c_str());
    return 1;
  }
  if (!openOutput(cl.outPath, out)) {
    std::fprintf(msg, "Failed to open %s\n", cl.outPath);
    return 1;
  }
  std::string reason;
  if (!writeOutput(out, converted.data(), converted.size(), reason) || !finishOutput(out, reason)) {
    discardOutput(out);
    std::fprintf(msg, "Failed to write %s: %s\n", cl.outPath, reason.c_str());
    return 1;
  }
  std::fprintf(msg, "%s\n", summary(cl, report).c_str());
  return 0;
}

} // namespace

int programMain(int argc, char** argv) {
  return runCommandLine<CommandLine>(
      argc, argv, kInfo, parseArgs,
      [](const CommandLine& c, Run& r) { return run(c, r.msg, r.out); });
}
