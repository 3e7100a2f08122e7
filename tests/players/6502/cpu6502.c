/* A cycle-counting NMOS 6502 (the documented instructions, binary mode
 * only), for timing the replay routines on many more calls than sim65 can:
 * sim65 reports only the total of a run, so it times call K as the
 * difference of two runs. cycles.sh checks that every call this CPU times
 * costs what sim65 gives for it.
 *
 * Timing: the base cycles of each instruction; +1 for a read through
 * abs,X, abs,Y or (zp),Y that crosses a page; +1 for a branch taken and +1
 * more when it lands in another page than the next instruction. */
#include "cpu6502.h"

#include <stdio.h>
#include <stdlib.h>

enum { C = 1, Z = 2, I = 4, D = 8, B = 16, V = 64, N = 128 };

static uint16_t word(const cpu6502* c, uint16_t a) {
  return (uint16_t)(c->mem[a] | c->mem[(uint16_t)(a + 1)] << 8);
}

static uint16_t zpword(const cpu6502* c, uint8_t a) {
  return (uint16_t)(c->mem[a] | c->mem[(uint8_t)(a + 1)] << 8);
}

static void nz(cpu6502* c, uint8_t v) {
  c->p = (uint8_t)((c->p & ~(N | Z)) | (v & N) | (v == 0 ? Z : 0));
}

static void push(cpu6502* c, uint8_t v) {
  c->mem[0x100 + c->s--] = v;
}
static uint8_t pull(cpu6502* c) {
  return c->mem[0x100 + ++c->s];
}

static void adc(cpu6502* c, uint8_t v) {
  unsigned sum = c->a + v + (c->p & C);
  c->p = (uint8_t)((c->p & ~(C | V)) | (sum > 255 ? C : 0) |
                   ((~(c->a ^ v) & (c->a ^ sum) & 0x80) ? V : 0));
  c->a = (uint8_t)sum;
  nz(c, c->a);
}

static void compare(cpu6502* c, uint8_t r, uint8_t v) {
  c->p = (uint8_t)((c->p & ~C) | (r >= v ? C : 0));
  nz(c, (uint8_t)(r - v));
}

static void fail(const cpu6502* c, const char* what) {
  fprintf(stderr, "cpu6502: %s at $%04x (opcode $%02x)\n", what, c->pc, c->mem[c->pc]);
  exit(3);
}

/* Operand address by mode; *crossed tells whether indexing crossed a page. */
enum mode { IMP, IMM, ZP, ZPX, ZPY, ABS, ABX, ABY, IND, IZX, IZY, REL };

static uint16_t address(cpu6502* c, enum mode m, int* crossed) {
  uint16_t base, a = 0;
  uint8_t lo = c->mem[(uint16_t)(c->pc + 1)];
  *crossed = 0;
  switch (m) {
  case IMM:
    a = (uint16_t)(c->pc + 1);
    break;
  case ZP:
    a = lo;
    break;
  case ZPX:
    a = (uint8_t)(lo + c->x);
    break;
  case ZPY:
    a = (uint8_t)(lo + c->y);
    break;
  case ABS:
    a = word(c, (uint16_t)(c->pc + 1));
    break;
  case ABX:
  case ABY:
    base = word(c, (uint16_t)(c->pc + 1));
    a = (uint16_t)(base + (m == ABX ? c->x : c->y));
    *crossed = (a ^ base) >> 8 != 0;
    break;
  case IND: /* JMP (abs), with the NMOS page wrap of the pointer */
    base = word(c, (uint16_t)(c->pc + 1));
    a = (uint16_t)(c->mem[base] | c->mem[(base & 0xFF00) | (uint8_t)(base + 1)] << 8);
    break;
  case IZX:
    a = zpword(c, (uint8_t)(lo + c->x));
    break;
  case IZY:
    base = zpword(c, lo);
    a = (uint16_t)(base + c->y);
    *crossed = (a ^ base) >> 8 != 0;
    break;
  default:
    break;
  }
  return a;
}

static const int length[] = {1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2};

/* One instruction; returns its cycles. */
static unsigned step(cpu6502* c) {
  const uint8_t op = c->mem[c->pc];
  /* The regular layout of the documented opcodes: aaabbbcc. */
  static const enum mode group1[8] = {IZX, ZP, IMM, ABS, IZY, ZPX, ABY, ABX};
  enum mode m = IMP;
  unsigned cycles = 0;
  int crossed, penalty = 0;
  uint16_t a;
  uint8_t v;

  /* Group 1 (cc = 01): ORA AND EOR ADC STA LDA CMP SBC. */
  if ((op & 3) == 1) {
    static const unsigned base[8] = {6, 3, 2, 4, 5, 4, 4, 4};
    const unsigned which = op >> 5;
    m = group1[(op >> 2) & 7];
    if (op == 0x89) fail(c, "undocumented instruction");
    a = address(c, m, &crossed);
    cycles = base[(op >> 2) & 7];
    if (which == 4) { /* STA: no penalty, always the extra cycle */
      if (m == IZY) cycles = 6;
      if (m == ABX || m == ABY) cycles = 5;
      c->mem[a] = c->a;
    } else {
      penalty = (m == IZY || m == ABX || m == ABY) && crossed;
      v = c->mem[a];
      switch (which) {
      case 0:
        c->a |= v;
        nz(c, c->a);
        break;
      case 1:
        c->a &= v;
        nz(c, c->a);
        break;
      case 2:
        c->a ^= v;
        nz(c, c->a);
        break;
      case 3:
        adc(c, v);
        break;
      case 5:
        c->a = v;
        nz(c, c->a);
        break;
      case 6:
        compare(c, c->a, v);
        break;
      case 7:
        adc(c, (uint8_t)~v);
        break;
      }
    }
    if (c->p & D) fail(c, "decimal mode");
    c->pc = (uint16_t)(c->pc + length[m]);
    return cycles + (unsigned)penalty;
  }

  switch (op) {
  /* Branches. */
  case 0x10:
  case 0x30:
  case 0x50:
  case 0x70:
  case 0x90:
  case 0xB0:
  case 0xD0:
  case 0xF0: {
    static const uint8_t flag[4] = {N, V, C, Z};
    const int set = (c->p & flag[op >> 6]) != 0;
    const uint16_t next = (uint16_t)(c->pc + 2);
    cycles = 2;
    c->pc = next;
    if (set == ((op >> 5) & 1)) {
      const uint16_t to = (uint16_t)(next + (int8_t)c->mem[(uint16_t)(next - 1)]);
      cycles += 1 + ((to ^ next) >> 8 != 0);
      c->pc = to;
    }
    return cycles;
  }
  case 0x4C:
    c->pc = word(c, (uint16_t)(c->pc + 1));
    return 3;
  case 0x6C:
    c->pc = address(c, IND, &crossed);
    return 5;
  case 0x20:
    a = (uint16_t)(c->pc + 2);
    push(c, (uint8_t)(a >> 8));
    push(c, (uint8_t)a);
    c->pc = word(c, (uint16_t)(c->pc + 1));
    return 6;
  case 0x60:
    a = pull(c);
    a = (uint16_t)(a | pull(c) << 8);
    c->pc = (uint16_t)(a + 1);
    return 6;
  case 0x40:
    fail(c, "RTI");
    break;
  case 0x00:
    fail(c, "BRK");
    break;
  /* Flags, transfers, stack. */
  case 0x18:
    c->p &= (uint8_t)~C;
    break;
  case 0x38:
    c->p |= C;
    break;
  case 0x58:
    c->p &= (uint8_t)~I;
    break;
  case 0x78:
    c->p |= I;
    break;
  case 0xB8:
    c->p &= (uint8_t)~V;
    break;
  case 0xD8:
    c->p &= (uint8_t)~D;
    break;
  case 0xF8:
    fail(c, "decimal mode");
    break;
  case 0xAA:
    c->x = c->a;
    nz(c, c->x);
    break;
  case 0xA8:
    c->y = c->a;
    nz(c, c->y);
    break;
  case 0x8A:
    c->a = c->x;
    nz(c, c->a);
    break;
  case 0x98:
    c->a = c->y;
    nz(c, c->a);
    break;
  case 0xBA:
    c->x = c->s;
    nz(c, c->x);
    break;
  case 0x9A:
    c->s = c->x;
    break;
  case 0xE8:
    nz(c, ++c->x);
    break;
  case 0xC8:
    nz(c, ++c->y);
    break;
  case 0xCA:
    nz(c, --c->x);
    break;
  case 0x88:
    nz(c, --c->y);
    break;
  case 0xEA:
    break;
  case 0x48:
    push(c, c->a);
    c->pc++;
    return 3;
  case 0x08:
    push(c, c->p | B | 0x20);
    c->pc++;
    return 3;
  case 0x68:
    c->a = pull(c);
    nz(c, c->a);
    c->pc++;
    return 4;
  case 0x28:
    c->p = pull(c) & (uint8_t)~B;
    c->pc++;
    return 4;
  /* Shifts and rotates on A. */
  case 0x0A:
    c->p = (uint8_t)((c->p & ~C) | (c->a >> 7));
    c->a = (uint8_t)(c->a << 1);
    nz(c, c->a);
    break;
  case 0x4A:
    c->p = (uint8_t)((c->p & ~C) | (c->a & 1));
    c->a >>= 1;
    nz(c, c->a);
    break;
  case 0x2A:
    v = (uint8_t)(c->a << 1 | (c->p & C));
    c->p = (uint8_t)((c->p & ~C) | (c->a >> 7));
    c->a = v;
    nz(c, v);
    break;
  case 0x6A:
    v = (uint8_t)(c->a >> 1 | (c->p & C) << 7);
    c->p = (uint8_t)((c->p & ~C) | (c->a & 1));
    c->a = v;
    nz(c, v);
    break;
  default: {
    /* Groups 0 and 2: loads, stores, compares of X and Y, BIT, INC, DEC
     * and the shifts on memory. */
    static const struct {
      uint8_t op;
      uint8_t mode;
      uint8_t cycles;
    } table[] = {
        {0xA2, IMM, 2}, {0xA6, ZP, 3},  {0xB6, ZPY, 4}, {0xAE, ABS, 4}, {0xBE, ABY, 4},
        {0xA0, IMM, 2}, {0xA4, ZP, 3},  {0xB4, ZPX, 4}, {0xAC, ABS, 4}, {0xBC, ABX, 4},
        {0x86, ZP, 3},  {0x96, ZPY, 4}, {0x8E, ABS, 4}, {0x84, ZP, 3},  {0x94, ZPX, 4},
        {0x8C, ABS, 4}, {0xE0, IMM, 2}, {0xE4, ZP, 3},  {0xEC, ABS, 4}, {0xC0, IMM, 2},
        {0xC4, ZP, 3},  {0xCC, ABS, 4}, {0x24, ZP, 3},  {0x2C, ABS, 4}, {0xE6, ZP, 5},
        {0xF6, ZPX, 6}, {0xEE, ABS, 6}, {0xFE, ABX, 7}, {0xC6, ZP, 5},  {0xD6, ZPX, 6},
        {0xCE, ABS, 6}, {0xDE, ABX, 7}, {0x06, ZP, 5},  {0x16, ZPX, 6}, {0x0E, ABS, 6},
        {0x1E, ABX, 7}, {0x46, ZP, 5},  {0x56, ZPX, 6}, {0x4E, ABS, 6}, {0x5E, ABX, 7},
        {0x26, ZP, 5},  {0x36, ZPX, 6}, {0x2E, ABS, 6}, {0x3E, ABX, 7}, {0x66, ZP, 5},
        {0x76, ZPX, 6}, {0x6E, ABS, 6}, {0x7E, ABX, 7},
    };
    size_t i;
    for (i = 0; i < sizeof table / sizeof table[0]; ++i)
      if (table[i].op == op) break;
    if (i == sizeof table / sizeof table[0]) fail(c, "undocumented instruction");
    m = (enum mode)table[i].mode;
    cycles = table[i].cycles;
    a = address(c, m, &crossed);
    switch (op) {
    case 0xA2:
    case 0xA6:
    case 0xB6:
    case 0xAE:
    case 0xBE:
      c->x = c->mem[a];
      nz(c, c->x);
      penalty = op == 0xBE && crossed;
      break;
    case 0xA0:
    case 0xA4:
    case 0xB4:
    case 0xAC:
    case 0xBC:
      c->y = c->mem[a];
      nz(c, c->y);
      penalty = op == 0xBC && crossed;
      break;
    case 0x86:
    case 0x96:
    case 0x8E:
      c->mem[a] = c->x;
      break;
    case 0x84:
    case 0x94:
    case 0x8C:
      c->mem[a] = c->y;
      break;
    case 0xE0:
    case 0xE4:
    case 0xEC:
      compare(c, c->x, c->mem[a]);
      break;
    case 0xC0:
    case 0xC4:
    case 0xCC:
      compare(c, c->y, c->mem[a]);
      break;
    case 0x24:
    case 0x2C:
      v = c->mem[a];
      c->p = (uint8_t)((c->p & ~(N | V | Z)) | (v & (N | V)) | ((v & c->a) == 0 ? Z : 0));
      break;
    case 0xE6:
    case 0xF6:
    case 0xEE:
    case 0xFE:
      nz(c, ++c->mem[a]);
      break;
    case 0xC6:
    case 0xD6:
    case 0xCE:
    case 0xDE:
      nz(c, --c->mem[a]);
      break;
    case 0x06:
    case 0x16:
    case 0x0E:
    case 0x1E:
      v = c->mem[a];
      c->p = (uint8_t)((c->p & ~C) | (v >> 7));
      nz(c, c->mem[a] = (uint8_t)(v << 1));
      break;
    case 0x46:
    case 0x56:
    case 0x4E:
    case 0x5E:
      v = c->mem[a];
      c->p = (uint8_t)((c->p & ~C) | (v & 1));
      nz(c, c->mem[a] = (uint8_t)(v >> 1));
      break;
    case 0x26:
    case 0x36:
    case 0x2E:
    case 0x3E:
      v = c->mem[a];
      nz(c, c->mem[a] = (uint8_t)(v << 1 | (c->p & C)));
      c->p = (uint8_t)((c->p & ~C) | (v >> 7));
      break;
    default: /* ROR */
      v = c->mem[a];
      nz(c, c->mem[a] = (uint8_t)(v >> 1 | (c->p & C) << 7));
      c->p = (uint8_t)((c->p & ~C) | (v & 1));
      break;
    }
    c->pc = (uint16_t)(c->pc + length[m]);
    return cycles + (unsigned)penalty;
  }
  }
  /* The one-byte instructions that fell out of the switch. */
  c->pc++;
  return 2;
}

unsigned long cpu6502_call(cpu6502* c, uint16_t entry, uint8_t a, uint8_t x) {
  /* The routine's RTS lands on the sentinel, where the run stops. */
  const uint16_t sentinel = 0xFFF0;
  unsigned long cycles = 6; /* the JSR */
  c->a = a;
  c->x = x;
  push(c, (uint8_t)((sentinel - 1) >> 8));
  push(c, (uint8_t)(sentinel - 1));
  c->pc = entry;
  while (c->pc != sentinel) {
    cycles += step(c);
    if (cycles > 100000000ul) fail(c, "no return");
  }
  return cycles;
}
