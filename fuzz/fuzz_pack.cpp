// libFuzzer target: any bytes through unpacking, the layout walk, the frame
// pass and the reference reader. A broken promise aborts.
#include "pack_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vornal::PackCheck check = vornal::checkPack(vornal::Bytes(data, size));
  if (!check.fault.empty()) {
    std::fprintf(stderr, "pack check failed: %s\n", check.fault.c_str());
    std::abort();
  }
  return 0;
}
