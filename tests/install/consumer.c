/* A replay routine's view of the installed decoder: open a packed song of
 * one frame and decode it. */
#include <vornal/replay.h>

#include <stdio.h>

int main(void) {
  static const uint8_t song[] = {'Y', 'M', '6', '!', 0, 0, 0,  0,  0,  0,    0,    0,  0, 0,
                                 0,   1,   0,   0,   0, 0, 0,  0,  0,  0,    0,    0,  0, 0,
                                 0,   0,   0,   0,   0, 0, 0,  0,  0,  0xFF, 0xFF, 1,  2, 3,
                                 4,   5,   6,   7,   8, 9, 10, 11, 12, 13,   14,   15, 16};
  vornal_replay r;
  uint8_t regs[16];
  if (vornal_replay_open(&r, song, sizeof song) != 0 || vornal_replay_next(&r, regs) != 1 ||
      regs[15] != 16) {
    puts("installed decoder failed");
    return 1;
  }
  puts("installed decoder works");
  return 0;
}
