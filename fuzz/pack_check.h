// The in-memory path from input bytes to a decoded packed song, with every
// property a packed song must have checked along the way. Shared by the
// fuzz target and by the tests that replay its corpus.
#pragma once

#include "vornal_types.h"

#include <vector>

namespace vornal {

struct PackCheck {
  bool accepted = false;
  std::string reason;               // why the input was rejected
  std::string fault;                // a broken promise: must always stay empty
  std::vector<std::uint8_t> packed; // the packed song, when accepted
};

// Unpacks (LHA), walks the layout, packs, and decodes the result again.
PackCheck checkPack(Bytes input);

} // namespace vornal
