// What every program shares: the entry (arguments in UTF-8, output byte for
// byte on every system), --help and --version, and the frame of a run that
// writes a file. Each program defines programMain.
#pragma once

#include "safe_output.h"

#include <cstdio>
#include <functional>
#include <string>

int programMain(int argc, char** argv);

namespace vornal {

// The program's name, usage line and help text for --help and --version.
struct ProgramInfo {
  const char* name;
  const char* usage; // "Usage: ...\n"
  const char* help;  // what follows the usage line under --help
};

// Handles --help and --version given before any "--": prints on standard
// output and sets `status` to 0 (1 when that output fails). False when
// neither was given.
bool helpOrVersion(int argc, char** argv, const ProgramInfo& info, int& status);

// A run that reads `inPath` and writes `outPath`.
struct Run {
  std::FILE* msg = stdout; // where its one line goes
  Output out;              // discarded when the run fails
  bool progressShown = false;
};

// Sets up a run and calls `body`: messages go to standard error when the
// output is our own standard output; an empty output path, a signal, a bus
// error on the mapped input and memory running out are each reported in one
// line, leaving every file as it was. Returns the exit status.
int runWriting(const char* inPath, const char* outPath, const std::function<int(Run&)>& body);

// The whole of a program that reads one song and writes one file: --help
// and --version, then `parse(argc, argv, commandLine, error)`; the usage on
// standard output when it gives no error, its one line when it does (status
// 1 either way); else `body(commandLine, run)` under runWriting.
template <class CommandLine, class Parse, class Body>
int runCommandLine(int argc, char** argv, const ProgramInfo& info, Parse parse, Body body) {
  int status = 0;
  if (helpOrVersion(argc, argv, info, status)) return status;
  CommandLine cl;
  std::string error;
  if (!parse(argc, argv, cl, error)) {
    if (error.empty())
      std::fputs(info.usage, stdout);
    else
      std::printf("%s\n", error.c_str());
    return 1;
  }
  return runWriting(cl.inPath, cl.outPath, [&](Run& r) { return body(cl, r); });
}

} // namespace vornal
