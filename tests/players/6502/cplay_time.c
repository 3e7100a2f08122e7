/* Plays a compact song with the 6502 routine (players/6502/vornal_cplay.s)
 * on the cycle-counting CPU of cpu6502.c, checks every call against the C
 * decoder and times it. The routine is taken from a sim65 program that
 * links it (the timing program of cycles.sh), at the addresses it has
 * there, so that the figures can be checked against sim65's.
 *
 * Usage: cplay-time [-c] PROGRAM.prg LABELS SONG_OFFSETS ARRAY_OFFSETS SONG...
 *   -c            also print "SONG_OFFSET ARRAY_OFFSET K CYCLES" for every
 *                 call K (1 = the first)
 *   LABELS        ld65 -Ln output for PROGRAM (gives the routine's entries)
 *   SONG_OFFSETS  where the song starts within a page: N or N-M (0 to 255)
 *   ARRAY_OFFSETS the same for the register array
 * The song sits at SONG_PAGE + offset, the array at ARRAY_PAGE + offset, as
 * timing.c puts them; a song too large for that goes to the first page
 * after the program's BSS, and the array to LOW_ARRAY_PAGE. Every placement plays the song through,
 * its looped part again and one frame into the next wrap. Before each call the array is filled with
 * a pattern: registers outside the mask must keep it, and so must the bytes around the array.
 * Prints one line over all the songs: "calls N min M mean X worst W (SONG
 * at ADDRESS + O, array at ADDRESS + A, call K)". Exit status 1 when a call differs from the C
 * decoder or writes outside its mask, 2 on a usage or file error or a song that the C decoder's
 * whole-song check rejects, 3 for a song too large to place. */
#include "cpu6502.h"
#include "vornal/replay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SONG_PAGE 0x8000u
#define ARRAY_PAGE 0xC200u
#define SONG_MAX (ARRAY_PAGE - 16u - SONG_PAGE - 255u)
#define LOW_ARRAY_PAGE 0xFE00u

static cpu6502 cpu;
static cpu6502 image;

static int range(const char* s, unsigned* lo, unsigned* hi) {
  char* end;
  *lo = *hi = (unsigned)strtoul(s, &end, 10);
  if (*end == '-') *hi = (unsigned)strtoul(end + 1, &end, 10);
  return *end == '\0' && *lo <= *hi && *hi <= 255;
}

static long label(const char* path, const char* name) {
  char line[256], sym[200];
  unsigned long value;
  long found = -1;
  FILE* f = fopen(path, "r");
  if (f == NULL) return -1;
  while (fgets(line, sizeof line, f) != NULL)
    if (sscanf(line, "al %lx %199s", &value, sym) == 2 && strcmp(sym, name) == 0)
      found = (long)value;
  fclose(f);
  return found;
}

int main(int argc, char** argv) {
  static uint8_t song[65536];
  static uint8_t prg[65536];
  unsigned so0, so1, ao0, ao1, so, ao;
  long open, next, bssRun, bssSize;
  unsigned songPage = SONG_PAGE, arrayPage = ARRAY_PAGE;
  size_t size, prgSize;
  FILE* f;
  unsigned long n = 0, min = 0, max = 0, worstK = 0, worstSo = 0, worstAo = 0;
  double sum = 0;
  const int listCalls = argc > 1 && strcmp(argv[1], "-c") == 0;
  const char* worstSong = "";
  unsigned worstPage = 0, worstArray = 0;
  int arg;

  if (listCalls) {
    --argc;
    ++argv;
  }
  if (argc < 6 || !range(argv[3], &so0, &so1) || !range(argv[4], &ao0, &ao1)) {
    fputs("usage: cplay-time [-c] PROGRAM.prg LABELS SONG_OFFSETS ARRAY_OFFSETS SONG...\n", stderr);
    return 2;
  }
  /* A sim65 program: 12-byte header, load address at bytes 8-9. */
  f = fopen(argv[1], "rb");
  if (f == NULL) return 2;
  prgSize = fread(prg, 1, sizeof prg, f);
  fclose(f);
  if (prgSize < 12 || memcmp(prg, "sim65", 5) != 0) {
    fprintf(stderr, "%s: not a sim65 program\n", argv[1]);
    return 2;
  }
  {
    const unsigned load = prg[8] | prg[9] << 8;
    if (load + (prgSize - 12) > SONG_PAGE) {
      fprintf(stderr, "%s: reaches the song's page\n", argv[1]);
      return 2;
    }
    memcpy(image.mem + load, prg + 12, prgSize - 12);
  }
  open = label(argv[2], "._vornal_cplay_open");
  next = label(argv[2], "._vornal_cplay_next");
  bssRun = label(argv[2], ".__BSS_RUN__");
  bssSize = label(argv[2], ".__BSS_SIZE__");
  if (open < 0 || next < 0 || bssRun < 0 || bssSize < 0) {
    fprintf(stderr, "%s: no vornal_cplay entries\n", argv[2]);
    return 2;
  }
  for (arg = 5; arg < argc; ++arg) {
    songPage = SONG_PAGE;
    arrayPage = ARRAY_PAGE;
    f = fopen(argv[arg], "rb");
    if (f == NULL) {
      fprintf(stderr, "%s: cannot open\n", argv[arg]);
      return 2;
    }
    size = fread(song, 1, sizeof song, f);
    fclose(f);
    if (size > SONG_MAX) {
      songPage = (unsigned)(bssRun + bssSize + 255) & 0xFF00u;
      arrayPage = LOW_ARRAY_PAGE;
    }
    if (size == 0 || size > arrayPage - 8 - songPage - 255) {
      fprintf(stderr, "%s: %zu bytes, not 1 to %u\n", argv[arg], size,
              arrayPage - 8 - songPage - 255);
      return 3;
    }

    if (vornal_compact_check(song, size) != 0) {
      fprintf(stderr, "%s: the C decoder's whole-song check rejects it (%d)\n", argv[arg],
              vornal_compact_check(song, size));
      return 2;
    }
    for (so = so0; so <= so1; ++so)
      for (ao = ao0; ao <= ao1; ++ao) {
        vornal_compact ref;
        uint8_t want[16] = {0}, got[16] = {0};
        const uint16_t songAt = (uint16_t)(songPage + so), regsAt = (uint16_t)(arrayPage + ao);
        unsigned long k, steps;
        uint32_t loop;
        int r;

        if (vornal_compact_open(&ref, song, size) != 0) {
          fprintf(stderr, "%s: the C decoder rejects it\n", argv[arg]);
          return 2;
        }
        loop = ref.loopFrame < ref.numFrames ? ref.loopFrame : 0;
        steps = 2ul * ref.numFrames - loop + 1;
        memcpy(&cpu, &image, sizeof cpu);
        memcpy(cpu.mem + songAt, song, size);
        cpu.s = 0xFF;
        cpu.p = 0x04;
        cpu6502_call(&cpu, (uint16_t)open, (uint8_t)songAt, (uint8_t)(songAt >> 8));
        memset(cpu.mem + regsAt - 8, 0xA5, 32);
        for (k = 1; k <= steps; ++k) {
          const uint8_t fill = (uint8_t)(k * 37u + 0x5Au);
          unsigned long cycles;
          unsigned mask, i;
          memset(cpu.mem + regsAt, fill, 16);
          /* The caller's LDA #, LDX # before the JSR: 4 cycles. */
          cycles = 4 + cpu6502_call(&cpu, (uint16_t)next, (uint8_t)regsAt, (uint8_t)(regsAt >> 8));
          mask = cpu.a | cpu.x << 8;
          r = vornal_compact_next(&ref, want);
          if (r <= 0 || mask != ref.mask) {
            fprintf(stderr, "%s at +%u, array +%u, call %lu: mask %04x, the C decoder %04x (%d)\n",
                    argv[arg], so, ao, k, mask, ref.mask, r);
            return 1;
          }
          for (i = 0; i < 16; ++i) {
            const uint8_t v = cpu.mem[regsAt + i];
            if (mask >> i & 1)
              got[i] = v;
            else if (v != fill) {
              fprintf(stderr,
                      "%s at +%u, array +%u, call %lu: register %u written outside the mask\n",
                      argv[arg], so, ao, k, i);
              return 1;
            }
          }
          for (i = 0; i < 8; ++i)
            if (cpu.mem[regsAt - 8 + i] != 0xA5 || cpu.mem[regsAt + 16 + i] != 0xA5) {
              fprintf(stderr, "%s at +%u, array +%u, call %lu: write outside the array\n",
                      argv[arg], so, ao, k);
              return 1;
            }
          if (memcmp(got, want, 16) != 0) {
            fprintf(stderr, "%s at +%u, array +%u, call %lu: registers differ from the C decoder\n",
                    argv[arg], so, ao, k);
            return 1;
          }
          if (listCalls) printf("%u %u %lu %lu\n", so, ao, k, cycles);
          if (n++ == 0 || cycles < min) min = cycles;
          if (cycles > max || n == 1) {
            max = cycles;
            worstSong = argv[arg];
            worstPage = songPage;
            worstArray = arrayPage;
            worstK = k;
            worstSo = so;
            worstAo = ao;
          }
          sum += (double)cycles;
        }
      }
  }
  printf(
      "calls %lu min %lu mean %.1f worst %lu (%s at $%04x + %lu, array at $%04x + %lu, call %lu)\n",
      n, min, sum / (double)n, max, worstSong, worstPage, worstSo, worstArray, worstAo, worstK);
  return 0;
}
