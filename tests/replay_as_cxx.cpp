// Builds the decoder's sources as C++: an object that is compiled, not linked.
#include "../src/replay/replay.c"
#include "../src/replay/compact.c"
