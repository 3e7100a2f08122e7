// Builds the decoder's source as C++: an object that is compiled, not linked.
#include "../src/replay/replay.c"
