// gzip members (RFC 1952) around deflate streams (RFC 1951), unpacked in
// memory. The input may be anything: every read is checked against its end,
// and the output never grows past the caller's limit.
#include "unwrap.h"

#include <cstring>
#include <string>

namespace vornal {
namespace {

// CRC-32 with the gzip polynomial, eight bytes a step through eight tables.
// Bytes are combined one by one, so the host's byte order does not matter.
struct CrcTables {
  std::uint32_t t[8][256];
};

constexpr CrcTables makeCrcTables() {
  CrcTables c{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t v = n;
    for (int k = 0; k < 8; ++k)
      v = (v & 1) ? 0xEDB88320u ^ (v >> 1) : v >> 1;
    c.t[0][n] = v;
  }
  for (std::uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k)
      c.t[k][n] = (c.t[k - 1][n] >> 8) ^ c.t[0][c.t[k - 1][n] & 0xFF];
  return c;
}

constexpr CrcTables kCrc = makeCrcTables();

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  crc = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    const std::uint32_t lo = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                    std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
    crc = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
          kCrc.t[4][lo >> 24] ^ kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^
          kCrc.t[0][p[7]];
  }
  for (; n > 0; ++p, --n)
    crc = kCrc.t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Bits are taken from the low end of `buf`. Past the end of the input the
// buffer is filled with zero bytes, counted in `phantom`; consuming any of
// them means the stream was cut short, which `overrun` tells.
struct BitReader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::uint64_t buf = 0;
  unsigned count = 0;
  unsigned phantom = 0; // zero bytes in `buf` that lie past the input

  void refill() {
    while (count <= 56) {
      if (p < end)
        buf |= std::uint64_t(*p++) << count;
      else
        ++phantom;
      count += 8;
    }
  }
  bool overrun() const { return count < 8 * phantom; }
  // n <= 32, and refill() made sure that many bits are there.
  std::uint32_t take(unsigned n) {
    const std::uint32_t v = std::uint32_t(buf & ((std::uint64_t(1) << n) - 1));
    buf >>= n;
    count -= n;
    return v;
  }
  // Drops the bits up to the next byte boundary and hands the whole bytes
  // still buffered back to the input. False when some of them were past it.
  bool alignToInput() {
    take(count % 8);
    if (overrun()) return false;
    p -= count / 8 - phantom;
    buf = 0;
    count = phantom = 0;
    return true;
  }
};

// A canonical Huffman code. Codes up to kFastBits long are found by one
// look-up; longer ones by walking the code lengths.
constexpr unsigned kFastBits = 10;
constexpr unsigned kMaxBits = 15;

struct Huffman {
  std::uint16_t fast[1u << kFastBits]; // symbol << 4 | length; 0: look further
  std::uint16_t count[kMaxBits + 1];   // codes of each length
  std::uint16_t symbols[288];          // by length, then by symbol
};

// False for an oversubscribed set of lengths. An incomplete one is built:
// its unused codes fail when they are met.
bool buildHuffman(Huffman& h, const std::uint8_t* lengths, unsigned n) {
  std::memset(h.count, 0, sizeof h.count);
  for (unsigned s = 0; s < n; ++s)
    ++h.count[lengths[s]];
  h.count[0] = 0;
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = left * 2 - h.count[len];
    if (left < 0) return false;
  }
  std::uint16_t offset[kMaxBits + 2];
  offset[1] = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len)
    offset[len + 1] = std::uint16_t(offset[len] + h.count[len]);
  for (unsigned s = 0; s < n; ++s)
    if (lengths[s] != 0) h.symbols[offset[lengths[s]]++] = std::uint16_t(s);

  std::memset(h.fast, 0, sizeof h.fast);
  unsigned code = 0, index = 0;
  for (unsigned len = 1; len <= kFastBits; ++len) {
    for (unsigned i = 0; i < h.count[len]; ++i, ++code, ++index) {
      // Codes are sent from their top bit down: the table is indexed by
      // the bits as they arrive, so by the code reversed.
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b)
        reversed |= ((code >> b) & 1) << (len - 1 - b);
      const std::uint16_t entry = std::uint16_t(h.symbols[index] << 4 | len);
      for (unsigned j = reversed; j < (1u << kFastBits); j += 1u << len)
        h.fast[j] = entry;
    }
    code <<= 1;
  }
  return true;
}

// The next symbol, or -1 for a code the table does not hold. The reader
// holds at least kMaxBits bits.
int decode(BitReader& br, const Huffman& h) {
  const std::uint16_t e = h.fast[br.buf & ((1u << kFastBits) - 1)];
  if (e != 0) {
    br.take(e & 15);
    return e >> 4;
  }
  std::uint64_t bits = br.buf;
  int code = 0, first = 0, index = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    code |= int(bits & 1);
    bits >>= 1;
    const int n = h.count[len];
    if (code - first < n) {
      br.take(len);
      return h.symbols[index + code - first];
    }
    index += n;
    first = (first + n) << 1;
    code <<= 1;
  }
  return -1;
}

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The output as it grows: `size` bytes are in use, the vector's own size is
// the room, grown by doubling but never past the limit.
struct Output {
  std::vector<std::uint8_t>& bytes;
  std::size_t size;
  std::size_t limit;

  bool room(std::size_t n) {
    if (n > limit || size > limit - n) return false;
    if (size + n > bytes.size()) {
      std::size_t grown = bytes.size() < limit / 2 ? bytes.size() * 2 : limit;
      if (grown < size + n) grown = size + n;
      if (grown < 65536 && limit >= 65536) grown = 65536;
      bytes.resize(grown);
    }
    return true;
  }
};

struct Inflater {
  BitReader br;
  Output out;
  std::size_t memberStart; // back references stay inside the member
  std::string error;
  Huffman lit, dist;

  bool fail(const char* why) {
    error = std::string("gzip: ") + why;
    return false;
  }
  bool tooBig() {
    error = "gzip: unpacks to more than " + std::to_string(out.limit) + " bytes";
    return false;
  }

  bool stored() {
    if (!br.alignToInput()) return fail("stream cut short");
    if (br.end - br.p < 4) return fail("stream cut short");
    const unsigned len = br.p[0] | br.p[1] << 8;
    const unsigned nlen = br.p[2] | br.p[3] << 8;
    br.p += 4;
    if (len != (~nlen & 0xFFFF)) return fail("stored block length does not match its complement");
    if (std::size_t(br.end - br.p) < len) return fail("stream cut short");
    if (!out.room(len)) return tooBig();
    if (len != 0) std::memcpy(out.bytes.data() + out.size, br.p, len);
    out.size += len;
    br.p += len;
    return true;
  }

  bool fixedTables() {
    std::uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    buildHuffman(lit, lengths, 288);
    std::memset(lengths, 5, 30);
    buildHuffman(dist, lengths, 30);
    return true;
  }

  bool dynamicTables() {
    br.refill();
    const unsigned nlit = br.take(5) + 257;
    const unsigned ndist = br.take(5) + 1;
    const unsigned ncode = br.take(4) + 4;
    if (nlit > 286 || ndist > 30) return fail("too many length or distance codes");
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < ncode; ++i) {
      br.refill();
      lengths[kOrder[i]] = std::uint8_t(br.take(3));
    }
    if (br.overrun()) return fail("stream cut short");
    Huffman& lens = lit; // the code-length code is done with before lit is built
    if (!buildHuffman(lens, lengths, 19)) return fail("bad code lengths");
    std::memset(lengths, 0, 19);
    for (unsigned i = 0; i < nlit + ndist;) {
      br.refill();
      if (br.overrun()) return fail("stream cut short");
      const int sym = decode(br, lens);
      if (sym < 0) return fail("bad code lengths");
      if (sym < 16) {
        lengths[i++] = std::uint8_t(sym);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat;
      if (sym == 16) {
        if (i == 0) return fail("bad code lengths");
        value = lengths[i - 1];
        repeat = 3 + br.take(2);
      } else if (sym == 17) {
        repeat = 3 + br.take(3);
      } else {
        repeat = 11 + br.take(7);
      }
      if (repeat > nlit + ndist - i) return fail("bad code lengths");
      std::memset(lengths + i, value, repeat);
      i += repeat;
    }
    if (br.overrun()) return fail("stream cut short");
    if (lengths[256] == 0) return fail("bad code lengths");
    if (!buildHuffman(lit, lengths, nlit) || !buildHuffman(dist, lengths + nlit, ndist))
      return fail("bad code lengths");
    return true;
  }

  bool codes() {
    for (;;) {
      br.refill();
      if (br.overrun()) return fail("stream cut short");
      int sym = decode(br, lit);
      if (sym < 256) {
        if (sym < 0) return fail("bad Huffman code");
        if (out.size == out.bytes.size() && !out.room(1)) return tooBig();
        out.bytes[out.size++] = std::uint8_t(sym);
        continue;
      }
      if (sym == 256) return true;
      sym -= 257;
      if (sym >= 29) return fail("bad length code");
      const std::size_t len = kLengthBase[sym] + br.take(kLengthExtra[sym]);
      const int dsym = decode(br, dist);
      if (dsym < 0) return fail("bad Huffman code");
      if (dsym >= 30) return fail("bad distance code");
      const std::size_t d = kDistBase[dsym] + br.take(kDistExtra[dsym]);
      if (br.overrun()) return fail("stream cut short");
      if (d > out.size - memberStart) return fail("back reference before the start of the data");
      if (!out.room(len)) return tooBig();
      std::uint8_t* to = out.bytes.data() + out.size;
      const std::uint8_t* from = to - d;
      if (d >= len) {
        std::memcpy(to, from, len);
      } else {
        for (std::size_t i = 0; i < len; ++i)
          to[i] = from[i];
      }
      out.size += len;
    }
  }

  bool inflate() {
    for (;;) {
      br.refill();
      const std::uint32_t final = br.take(1);
      const std::uint32_t type = br.take(2);
      if (br.overrun()) return fail("stream cut short");
      bool ok;
      if (type == 0)
        ok = stored();
      else if (type == 1)
        ok = fixedTables() && codes();
      else if (type == 2)
        ok = dynamicTables() && codes();
      else
        return fail("bad block type 3");
      if (!ok) return false;
      if (final) return br.alignToInput() || fail("stream cut short");
    }
  }
};

// Skips a NUL-terminated field of the header.
bool skipZeroTerminated(const std::uint8_t*& p, const std::uint8_t* end) {
  const void* nul = std::memchr(p, 0, std::size_t(end - p));
  if (nul == nullptr) return false;
  p = static_cast<const std::uint8_t*>(nul) + 1;
  return true;
}

} // namespace

ReadResult gunzip(Bytes data, std::vector<std::uint8_t>& out, std::size_t limit) {
  ReadResult r;
  out.clear();
  Inflater inf{
      BitReader{data.data(), data.data() + data.size()}, Output{out, 0, limit}, 0, {}, {}, {}};
  const std::uint8_t* p = data.data();
  const std::uint8_t* const end = p + data.size();
  auto fail = [&](const std::string& why) {
    std::vector<std::uint8_t>().swap(out); // the memory back at once
    r.error = why;
    return r;
  };
  // The last four bytes give the length of the last member: for the usual
  // single member, room for the whole output at once. Deflate packs at most
  // 1032 to 1, so a false length cannot claim more than that.
  if (data.size() >= 18) {
    const std::size_t hint = le32(end - 4);
    if (hint <= limit && hint / 1032 <= data.size()) out.resize(hint);
  }
  bool first = true;
  while (p < end) {
    if (!first) {
      // Zero bytes after a member are padding, as some tools leave them;
      // anything else must be the next member.
      while (p < end && *p == 0)
        ++p;
      if (p == end) break;
      if (end - p < 2 || p[0] != 0x1F || p[1] != 0x8B) return fail("gzip: junk after the stream");
    }
    if (end - p < 10) return fail("gzip: header cut short");
    if (p[0] != 0x1F || p[1] != 0x8B) return fail("gzip: not a gzip stream");
    if (p[2] != 8) return fail("gzip: unknown compression method " + std::to_string(p[2]));
    const std::uint8_t flags = p[3];
    if (flags & 0xE0) return fail("gzip: reserved header flags set");
    const std::uint8_t* const header = p;
    p += 10;
    if (flags & 0x04) { // FEXTRA
      if (end - p < 2) return fail("gzip: header cut short");
      const std::size_t xlen = p[0] | p[1] << 8;
      p += 2;
      if (std::size_t(end - p) < xlen) return fail("gzip: header cut short");
      p += xlen;
    }
    if ((flags & 0x08) && !skipZeroTerminated(p, end)) return fail("gzip: header cut short");
    if ((flags & 0x10) && !skipZeroTerminated(p, end)) return fail("gzip: header cut short");
    if (flags & 0x02) { // FHCRC: the low half of the CRC-32 of the header before it
      if (end - p < 2) return fail("gzip: header cut short");
      const unsigned want = p[0] | p[1] << 8;
      if ((crc32(0, header, std::size_t(p - header)) & 0xFFFF) != want)
        return fail("gzip: bad header CRC");
      p += 2;
    }
    Inflater& f = inf;
    f.br = BitReader{p, end};
    f.memberStart = f.out.size;
    if (!f.inflate()) return fail(f.error);
    p = f.br.p;
    if (end - p < 8) return fail("gzip: stream cut short");
    const std::size_t length = f.out.size - f.memberStart;
    if (crc32(0, out.data() + f.memberStart, length) != le32(p)) return fail("gzip: bad CRC");
    if (std::uint32_t(length) != le32(p + 4)) return fail("gzip: bad length");
    p += 8;
    first = false;
  }
  if (first) return fail("gzip: not a gzip stream");
  out.resize(inf.out.size);
  r.ok = true;
  return r;
}

} // namespace vornal
