#include "program_main.h"

#ifdef _WIN32
#include "win_file.h"
#include <fcntl.h>
#include <io.h>
#include <string>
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
