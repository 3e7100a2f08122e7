// The in-memory path from input bytes to a decoded packed song, with every
// property a packed song must have checked along the way. Shared by the
// fuzz target and by the tests that replay its corpus.
#pragma once

#include "vornal_types.h"

#include <array>
#include <vector>

namespace vornal {

using Frame = std::array<std::uint8_t, kNumRegs>;

struct PackCheck {
  bool accepted = false;
  std::string reason;               // why the input was rejected
  std::string fault;                // a broken promise: must always stay empty
  std::vector<std::uint8_t> packed; // the packed song, when accepted
};

// Unpacks (LHA), walks the layout, packs, and decodes the result again.
PackCheck checkPack(Bytes input);

// What the replay decoder makes of a packed song: `steps` calls of
// vornal_replay_next (after vornal_replay_seek_loop when `fromLoop`).
struct Replayed {
  int error = 0;             // the first negative code, or 0
  std::vector<Frame> frames; // one per step that decoded a frame
  std::vector<int> codes;    // what each step returned
  std::vector<std::uint16_t> masks;
  std::size_t stream = 0; // offset of frame 0's record
  std::size_t loop = 0;   // offset of the loop record, once passed
  std::size_t endPos = 0; // offset of the next record after the last step
};
Replayed replay(Bytes packed, std::size_t steps, bool fromLoop = false);

// The frame stream fed to the streaming decoder in pieces of 1, 2, 3, ...
// `maxPiece` bytes, round and round. Frames completed, and the first error.
Replayed replayStream(Bytes frameStream, std::size_t maxPiece);

} // namespace vornal
