/* Step check for bench_compact.s: 0 when the routine's mask and registers
 * equal the C decoder's after the same step, 1 otherwise. */
#include <stdint.h>

#include "vornal/replay.h"

unsigned bench_ccheck(unsigned long mask, const uint8_t *aregs, const uint8_t *cregs,
                      const vornal_compact *c);

unsigned bench_ccheck(unsigned long mask, const uint8_t *aregs, const uint8_t *cregs,
                      const vornal_compact *c) {
  unsigned i;
  if (mask != c->mask) return 1;
  for (i = 0; i < 16; ++i)
    if (aregs[i] != cregs[i]) return 1;
  return 0;
}
