// What every program shares: the entry (arguments in UTF-8, output byte for
// byte on every system), --help and --version, and the frame of a run that
// writes a file. Each program defines programMain.
#pragma once

#include "safe_output.h"

#include <cstdio>
#include <functional>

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

} // namespace vornal
