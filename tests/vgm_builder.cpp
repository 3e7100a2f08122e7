#include "vgm_builder.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>

namespace vornal::test {

void put32(ByteVec& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = std::uint8_t(value >> (8 * i));
}

ByteVec gd3Tag(const std::vector<std::u16string>& strings) {
  ByteVec body;
  for (const std::u16string& s : strings) {
    for (char16_t u : s) {
      body.push_back(std::uint8_t(u & 0xFF));
      body.push_back(std::uint8_t(u >> 8));
    }
    body.push_back(0);
    body.push_back(0);
  }
  ByteVec tag = {'G', 'd', '3', ' ', 0, 0, 0, 0, 0, 0, 0, 0};
  put32(tag, 4, 0x100);
  put32(tag, 8, std::uint32_t(body.size()));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

ByteVec makeVgm(const VgmPlan& plan) {
  ByteVec v(0x100, 0);
  v[0] = 'V', v[1] = 'g', v[2] = 'm', v[3] = ' ';
  put32(v, 0x08, plan.version);
  put32(v, 0x24, plan.rate);
  if (plan.version >= 0x150) put32(v, 0x34, plan.dataAt - 0x34);
  put32(v, 0x74, plan.ayClock);
  v[0x78] = plan.chipType;
  v[0x79] = plan.chipFlags;
  v.resize(plan.dataAt, 0);
  if (plan.loopAt >= 0) put32(v, 0x1C, std::uint32_t(plan.dataAt + plan.loopAt - 0x1C));
  v.insert(v.end(), plan.commands.begin(), plan.commands.end());
  if (!plan.gd3.empty()) {
    put32(v, 0x14, std::uint32_t(v.size() - 0x14));
    const ByteVec tag = gd3Tag(plan.gd3);
    v.insert(v.end(), tag.begin(), tag.end());
  }
  if (plan.eofField) put32(v, 0x04, std::uint32_t(v.size() - 4));
  return v;
}

ByteVec ayWrite(std::uint8_t reg, std::uint8_t value) {
  return {0xA0, reg, value};
}

ByteVec waitSamples(std::uint16_t n) {
  return {0x61, std::uint8_t(n & 0xFF), std::uint8_t(n >> 8)};
}

std::uint32_t crc32Of(const ByteVec& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

namespace {

struct BitWriter {
  ByteVec bytes;
  std::uint32_t acc = 0;
  int count = 0;

  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      acc |= ((value >> i) & 1) << count;
      if (++count == 8) flush();
    }
  }
  // Huffman codes go out from their top bit down.
  void putCode(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i)
      put((code >> i) & 1, 1);
  }
  void flush() {
    bytes.push_back(std::uint8_t(acc));
    acc = 0;
    count = 0;
  }
  void align() {
    if (count > 0) flush();
  }
};

const std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
const std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Token {
  std::uint16_t value; // literal byte, or match length
  std::uint16_t dist;  // 0 for a literal
};

int lengthSymbol(int length) {
  int i = 28;
  while (kLengthBase[i] > length)
    --i;
  return i;
}

int distSymbol(int dist) {
  int i = 29;
  while (kDistBase[i] > dist)
    --i;
  return i;
}

// Greedy matching through hash chains over three-byte prefixes.
std::vector<Token> tokensOf(const ByteVec& data, std::size_t from, std::size_t to,
                            std::vector<int>& head, std::vector<int>& prev) {
  std::vector<Token> tokens;
  auto hash = [&](std::size_t i) {
    return (data[i] * 506832829u ^ data[i + 1] * 2654435761u ^ data[i + 2]) & 0xFFFF;
  };
  auto insert = [&](std::size_t i) {
    if (i + 2 >= data.size()) return;
    const unsigned h = hash(i);
    prev[i] = head[h];
    head[h] = int(i);
  };
  std::size_t i = from;
  while (i < to) {
    int bestLen = 0, bestDist = 0;
    if (i + 2 < to) {
      int candidate = head[hash(i)];
      for (int chain = 0; candidate >= 0 && chain < 64; ++chain, candidate = prev[candidate]) {
        const std::size_t dist = i - std::size_t(candidate);
        if (dist > 32768) break;
        int len = 0;
        while (len < 258 && i + len < to && data[candidate + len] == data[i + len])
          ++len;
        if (len > bestLen) bestLen = len, bestDist = int(dist);
      }
    }
    if (bestLen >= 3) {
      tokens.push_back({std::uint16_t(bestLen), std::uint16_t(bestDist)});
      for (int k = 0; k < bestLen; ++k)
        insert(i + k);
      i += bestLen;
    } else {
      tokens.push_back({data[i], 0});
      insert(i);
      ++i;
    }
  }
  return tokens;
}

// Huffman code lengths for these frequencies, none longer than `limit`;
// frequencies are halved until the tree is shallow enough.
std::vector<std::uint8_t> codeLengths(std::vector<std::uint64_t> freq, int limit) {
  const std::size_t n = freq.size();
  std::vector<std::uint8_t> lengths(n, 0);
  for (;;) {
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < n; ++i)
      if (freq[i] != 0) used.push_back(i);
    if (used.empty()) return lengths;
    if (used.size() == 1) {
      lengths[used[0]] = 1;
      return lengths;
    }
    using Item = std::pair<std::uint64_t, std::size_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    std::vector<std::size_t> parent(2 * n, SIZE_MAX);
    for (std::size_t i : used)
      queue.push({freq[i], i});
    std::size_t nextNode = n;
    while (queue.size() > 1) {
      const Item a = queue.top();
      queue.pop();
      const Item b = queue.top();
      queue.pop();
      parent[a.second] = parent[b.second] = nextNode;
      queue.push({a.first + b.first, nextNode++});
    }
    int deepest = 0;
    for (std::size_t i : used) {
      int depth = 0;
      for (std::size_t k = i; parent[k] != SIZE_MAX; k = parent[k])
        ++depth;
      lengths[i] = std::uint8_t(depth);
      deepest = std::max(deepest, depth);
    }
    if (deepest <= limit) return lengths;
    for (std::uint64_t& f : freq)
      if (f != 0) f = (f >> 1) | 1;
  }
}

// Canonical codes from lengths, as RFC 1951 assigns them.
std::vector<std::uint32_t> codesOf(const std::vector<std::uint8_t>& lengths) {
  std::uint32_t count[16] = {}, next[16] = {};
  for (std::uint8_t l : lengths)
    if (l) ++count[l];
  std::uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    next[bits] = code;
    code = (code + count[bits]) << 1;
  }
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

struct Code {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint32_t> codes;
};

Code makeCode(std::vector<std::uint8_t> lengths) {
  Code c;
  c.codes = codesOf(lengths);
  c.lengths = std::move(lengths);
  return c;
}

void writeTokens(BitWriter& w, const std::vector<Token>& tokens, const Code& lit,
                 const Code& dist) {
  for (const Token& t : tokens) {
    if (t.dist == 0) {
      w.putCode(lit.codes[t.value], lit.lengths[t.value]);
      continue;
    }
    const int ls = lengthSymbol(t.value);
    w.putCode(lit.codes[257 + ls], lit.lengths[257 + ls]);
    w.put(t.value - kLengthBase[ls], kLengthExtra[ls]);
    const int ds = distSymbol(t.dist);
    w.putCode(dist.codes[ds], dist.lengths[ds]);
    w.put(t.dist - kDistBase[ds], kDistExtra[ds]);
  }
  w.putCode(lit.codes[256], lit.lengths[256]);
}

Code fixedLit() {
  std::vector<std::uint8_t> l(288);
  for (int i = 0; i < 288; ++i)
    l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return makeCode(l);
}

void writeDynamic(BitWriter& w, const std::vector<Token>& tokens) {
  std::vector<std::uint64_t> litFreq(286, 0), distFreq(30, 0);
  for (const Token& t : tokens) {
    if (t.dist == 0) {
      ++litFreq[t.value];
    } else {
      ++litFreq[257 + lengthSymbol(t.value)];
      ++distFreq[distSymbol(t.dist)];
    }
  }
  litFreq[256] = 1;
  std::vector<std::uint8_t> litLen = codeLengths(litFreq, 15);
  std::vector<std::uint8_t> distLen = codeLengths(distFreq, 15);
  if (std::all_of(distLen.begin(), distLen.end(), [](std::uint8_t l) { return l == 0; }))
    distLen[0] = 1; // one distance code, unused
  std::size_t nlit = 286, ndist = 30;
  while (litLen[nlit - 1] == 0)
    --nlit;
  while (distLen[ndist - 1] == 0)
    --ndist;
  std::vector<std::uint8_t> all(litLen.begin(), litLen.begin() + nlit);
  all.insert(all.end(), distLen.begin(), distLen.begin() + ndist);

  // The lengths, run-length coded: (symbol, extra bits value).
  std::vector<std::pair<int, int>> runs;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t run = 1;
    while (i + run < all.size() && all[i + run] == all[i])
      ++run;
    if (all[i] == 0 && run >= 11) {
      run = std::min<std::size_t>(run, 138);
      runs.push_back({18, int(run - 11)});
    } else if (all[i] == 0 && run >= 3) {
      runs.push_back({17, int(run - 3)});
    } else if (all[i] != 0 && run >= 4) {
      run = std::min<std::size_t>(run, 7);
      runs.push_back({all[i], 0});
      runs.push_back({16, int(run - 4)});
    } else {
      run = 1;
      runs.push_back({all[i], 0});
    }
    i += run;
  }
  std::vector<std::uint64_t> clFreq(19, 0);
  for (const auto& r : runs)
    ++clFreq[r.first];
  const Code cl = makeCode(codeLengths(clFreq, 7));
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int ncl = 19;
  while (ncl > 4 && cl.lengths[kOrder[ncl - 1]] == 0)
    --ncl;

  w.put(2, 2);
  w.put(std::uint32_t(nlit - 257), 5);
  w.put(std::uint32_t(ndist - 1), 5);
  w.put(std::uint32_t(ncl - 4), 4);
  for (int i = 0; i < ncl; ++i)
    w.put(cl.lengths[kOrder[i]], 3);
  for (const auto& r : runs) {
    w.putCode(cl.codes[r.first], cl.lengths[r.first]);
    if (r.first == 16) w.put(r.second, 2);
    if (r.first == 17) w.put(r.second, 3);
    if (r.first == 18) w.put(r.second, 7);
  }
  writeTokens(w, tokens, makeCode(litLen), makeCode(distLen));
}

} // namespace

ByteVec deflate(const ByteVec& data, Deflate kind, std::size_t blockSize) {
  BitWriter w;
  std::vector<int> head(1 << 16, -1), prev(data.size() + 1, -1);
  std::size_t from = 0;
  // A stored block holds at most 65535 bytes.
  if (kind == Deflate::Stored) blockSize = std::min<std::size_t>(blockSize, 65535);
  do {
    const std::size_t to = std::min(data.size(), from + blockSize);
    const bool last = to == data.size();
    w.put(last ? 1 : 0, 1);
    if (kind == Deflate::Stored) {
      w.put(0, 2);
      w.align();
      const std::size_t len = to - from;
      w.bytes.push_back(std::uint8_t(len));
      w.bytes.push_back(std::uint8_t(len >> 8));
      w.bytes.push_back(std::uint8_t(~len));
      w.bytes.push_back(std::uint8_t(~len >> 8));
      w.bytes.insert(w.bytes.end(), data.begin() + from, data.begin() + to);
    } else if (kind == Deflate::Fixed) {
      w.put(1, 2);
      writeTokens(w, tokensOf(data, from, to, head, prev), fixedLit(),
                  makeCode(std::vector<std::uint8_t>(30, 5)));
    } else {
      writeDynamic(w, tokensOf(data, from, to, head, prev));
    }
    from = to;
  } while (from < data.size());
  w.align();
  return w.bytes;
}

ByteVec gzipMember(const ByteVec& data, Deflate kind, const GzipHeader& header,
                   std::size_t blockSize) {
  ByteVec g = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  if (!header.extra.empty()) {
    g[3] |= 0x04;
    g.push_back(std::uint8_t(header.extra.size()));
    g.push_back(std::uint8_t(header.extra.size() >> 8));
    g.insert(g.end(), header.extra.begin(), header.extra.end());
  }
  if (!header.name.empty()) {
    g[3] |= 0x08;
    g.insert(g.end(), header.name.begin(), header.name.end());
    g.push_back(0);
  }
  if (!header.comment.empty()) {
    g[3] |= 0x10;
    g.insert(g.end(), header.comment.begin(), header.comment.end());
    g.push_back(0);
  }
  if (header.headerCrc) {
    g[3] |= 0x02;
    const std::uint32_t crc = crc32Of(g);
    g.push_back(std::uint8_t(crc));
    g.push_back(std::uint8_t(crc >> 8));
  }
  const ByteVec body = deflate(data, kind, blockSize);
  g.insert(g.end(), body.begin(), body.end());
  ByteVec trailer(8);
  put32(trailer, 0, crc32Of(data));
  put32(trailer, 4, std::uint32_t(data.size()));
  g.insert(g.end(), trailer.begin(), trailer.end());
  return g;
}

} // namespace vornal::test
