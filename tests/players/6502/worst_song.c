/* Writes a compact song whose frames take the 6502 routine's longest path
 * (players/6502/vornal_cplay.s), again and again: a reference whose run
 * starts with a reference to one frame (so two levels open, the outer run
 * not ended by it), that frame's mask a dictionary entry above 127 with
 * all 14 registers, and the inner run ending after it. cycles.sh times it
 * at every placement; the C decoder's whole-song check accepts it.
 *
 * Usage: worst-song OUT */
#include <stdio.h>
#include <string.h>

#define RUNS 40
#define FRAMES (4 + 3 * RUNS)

static unsigned char song[4096];
static size_t size;

static void put(unsigned v) {
  song[size++] = (unsigned char)v;
}
static void put16le(unsigned v) {
  put(v & 255);
  put(v >> 8 & 255);
}
static void put16be(unsigned v) {
  put(v >> 8 & 255);
  put(v & 255);
}

/* A frame record: dictionary entry 239 (all of registers 0-13), then 14
 * values from `first` on. */
static void frame(unsigned first) {
  unsigned r;
  put(239);
  for (r = 0; r < 14; ++r)
    put((first + r) & 255);
}

static void reference(size_t stream, size_t target, unsigned count) {
  const size_t at = size - stream;
  put(0xFC);
  put16le((unsigned)(at - (target - stream)));
  put(count);
}

int main(int argc, char** argv) {
  size_t stream, a, r1;
  unsigned i;
  FILE* f;

  if (argc != 2) {
    fputs("usage: worst-song OUT\n", stderr);
    return 2;
  }
  /* The song prefix: a YM6 header of no digidrums, frame count at 12, loop
   * frame 0 at 28, then three empty strings. */
  memcpy(song, "YM6!LeOnArD!", 12);
  size = 12;
  put16be(0);
  put16be(FRAMES);
  put16be(0);
  put16be(1); /* attributes: interleaved */
  put16be(0); /* digidrums */
  put16be(0x001E);
  put16be(0x8480); /* 2,000,000 Hz */
  put16be(50);
  put16be(0);
  put16be(0); /* loop frame */
  put16be(0); /* extra bytes */
  put(0);
  put(0);
  put(0);
  /* The compact header: mark, one page, loop position (frame 0's item). */
  put('v');
  put('c');
  put('p');
  put(1);
  put(0);
  put16le(1 + 2 * 240);
  put(0);
  stream = size;
  put(240); /* the dictionary: 239 masks of one register or two, then 3FFF */
  for (i = 0; i < 239; ++i)
    put16le(0x1000u + i);
  put16le(0x3FFF);
  frame(0); /* frame 0, the key frame */
  a = size;
  frame(20); /* A */
  r1 = size;
  reference(stream, a, 1); /* replays A */
  frame(40);               /* B */
  for (i = 0; i < RUNS; ++i) {
    reference(stream, r1, 2); /* replays the reference to A, then B */
    frame(60 + i);
  }
  put(0xFE);

  f = fopen(argv[1], "wb");
  if (f == NULL || fwrite(song, 1, size, f) != size || fclose(f) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
