#include "program_main.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#ifdef _WIN32
#include "win_file.h"
#include <fcntl.h>
#include <io.h>
#include <vector>

// The arguments arrive in UTF-16 and are passed on in UTF-8, the encoding
// of every path inside the programs. Messages and songs go out byte for
// byte: no line ends translated.
int wmain(int argc, wchar_t** wargv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(vornal::win::narrow(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return programMain(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return programMain(argc, argv);
}
#endif

namespace vornal {

bool helpOrVersion(int argc, char** argv, const ProgramInfo& info, int& status) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    const bool help = std::strcmp(argv[i], "--help") == 0;
    if (!help && std::strcmp(argv[i], "--version") != 0) continue;
    if (help)
      std::printf("%s%s", info.usage, info.help);
    else
      std::printf("%s %s\n", info.name, VORNAL_VERSION);
    status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    return true;
  }
  return false;
}

int runWriting(const char* inPath, const char* outPath, const std::function<int(Run&)>& body) {
  Run run;
  // Text must never mix into a song written to our own stdout.
  run.msg = isOwnStdout(outPath) ? stderr : stdout;
  // No file has that name: said before anything is read or created.
  if (*outPath == '\0') {
    std::fprintf(run.msg, "Failed to open %s\n", outPath);
    return 1;
  }
  installOutputSignalHandlers();
  setBusErrorReport(fileno(run.msg), inPath);
  try {
    return body(run);
  } catch (const std::exception&) {
    // Memory ran out (bad_alloc, or a length the library cannot hold).
    discardOutput(run.out);
    std::fprintf(run.msg, "%sFailed to read %s: %s\n", run.progressShown ? " " : "", inPath,
                 std::strerror(ENOMEM));
    return 1;
  }
}

} // namespace vornal
