/* Step check for bench.s: 0 when the assembly routine's mask and registers
 * equal the C decoder's after the same step, 1 otherwise. */
#include <stdint.h>

#include "vornal/replay.h"

unsigned bench_check(unsigned long mask, const uint8_t *aregs, const uint8_t *cregs,
                     const vornal_replay *r);

unsigned bench_check(unsigned long mask, const uint8_t *aregs, const uint8_t *cregs,
                     const vornal_replay *r) {
  unsigned i;
  if (mask != r->mask) return 1;
  for (i = 0; i < 16; ++i)
    if (aregs[i] != cregs[i]) return 1;
  return 0;
}
