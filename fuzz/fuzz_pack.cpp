// libFuzzer target: any bytes through unpacking, the layout walk, the frame
// pass and the replay decoder; and the same bytes taken as a packed song
// straight into the decoder's two forms. A broken promise aborts.
#include "pack_check.h"
#include "vornal/replay.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "decoder check failed: %s\n", what);
  std::abort();
}

// Arbitrary bytes as a packed song: every call stays inside the data (the
// sanitizers see to that), returns a defined code, and errors stick.
void decodeAnything(const std::uint8_t* data, std::size_t size) {
  vornal_replay r;
  int code = vornal_replay_open(&r, data, size);
  // A compact song's mark where the frames would start is refused by name.
  if (code != 0 && code != VORNAL_REPLAY_TRUNCATED && code != VORNAL_REPLAY_WRONG_FORM)
    broken("open returned an unknown code");
  if (code == 0 && size % 3 == 0) code = vornal_replay_seek_loop(&r);
  std::uint8_t regs[16];
  // Twice through the song, and over the wrap.
  const unsigned steps = code == 0 ? 2u * r.numFrames + 2u : 1u;
  for (unsigned i = 0; i < steps && code >= 0; ++i) {
    code = vornal_replay_next(&r, regs);
    if (code > VORNAL_REPLAY_WRAPPED || code < VORNAL_REPLAY_NOT_KEY)
      broken("next returned an unknown code");
    if (code == VORNAL_REPLAY_END) break;
    if (code > 0 && r.pos > size) broken("the decoder stands past the end");
  }
  if (code < 0 && vornal_replay_next(&r, regs) != code) broken("an error did not stick");

  const vornal::Replayed whole = vornal::replayStream(vornal::Bytes(data, size), 1 + size % 19);
  if (whole.error == -100) broken("the streaming decoder used more bytes than it was given");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vornal::PackCheck check = vornal::checkPack(vornal::Bytes(data, size));
  if (!check.fault.empty()) {
    std::fprintf(stderr, "pack check failed: %s\n", check.fault.c_str());
    std::abort();
  }
  decodeAnything(data, size);
  return 0;
}
