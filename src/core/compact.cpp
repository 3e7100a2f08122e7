#include "compact.h"

#include "song_layout.h"
#include "vornal/replay.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace vornal {

namespace {

// Registers that reach the chip: 14 and 15 are its I/O ports.
constexpr std::size_t kChipRegs = 14;
constexpr unsigned kEnvelopeBit = 1u << 13;
// A key frame writes registers 0-12, and 13 unless it holds 0xFF.
constexpr unsigned kKeyMask = 0x1FFF;

constexpr std::uint8_t kMark[4] = {0x76, 0x63, 0x70, 0x01};
constexpr std::size_t kCompactHeaderBytes = 8;
constexpr std::uint8_t kGivenMask = 0xF0, kReference = 0xFC, kNextPage = 0xFD, kEndOfSong = 0xFE;
// Page bytes after the terminator are never read; 0xFF is no item, so a
// decoder that strays there stops.
constexpr std::uint8_t kPadding = 0xFF;
constexpr std::size_t kMaxMasks = 240;
constexpr std::uint32_t kReferenceBytes = 4;
constexpr std::uint32_t kMaxReplayed = 255;
constexpr std::uint32_t kMaxDistance = 65535;
constexpr std::uint32_t kMaxLoopPosition = 0xFFFFFF;
// A record with its mask given and all 14 registers.
constexpr std::uint32_t kMaxRecordBytes = 3 + kChipRegs;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The parse's search limits: per frame, the places looked at and the
// candidates followed, back from the frame and on from the page's first
// place with the same two frames. Doubling them changed the real songs'
// total by 0.1 % and took 45 % more time on the benchmark song.
constexpr int kMaxChainSteps = 96, kMaxCandidates = 12;
constexpr int kMaxFirstSteps = 64, kMaxFirstFollowed = 4;
// Dictionary and parse are refined together this many times at most.
constexpr int kMaxRounds = 3;

// The parse weighs its choices in sixteenths of a byte. A reference
// replaying references cannot be replayed itself, and one replaying
// frame records only whole: what a reference covers is harder to replay
// later. When some of what it covers comes again later in the song, it is
// charged for that, by its depth; a reference of depth 2 a little even
// when nothing comes again, as a reference of depth 1 would have served.
// Measured over real songs: 4 % smaller than weighing bytes alone.
constexpr std::uint32_t kSixteenths = 16;
constexpr std::uint32_t kDepth1Later = 16, kDepth2Later = 160, kDepth2Alone = 32;
// A frame call that opens a run inside a run (or two runs) is a routine's
// longest path, so that happens only before a frame of at most this many
// registers. Measured over real songs: the same median size, 0.5 % more in
// all; the routines' worst calls are a top-level run's large frame.
constexpr int kMaxRegsAfterInnerRun = 9;
// Frames count as coming again when this many of them recur from there.
constexpr std::uint32_t kRecurFrames = 4;

// What each frame writes to the chip: the packed song's change mask under
// the chip rule, and the value of every register in that frame.
struct SongWrites {
  std::uint32_t numFrames = 0;
  std::uint32_t loopFrame = 0; // the loop key frame, or numFrames when there is none
  std::vector<std::uint16_t> mask;
  std::vector<std::uint8_t> values; // kChipRegs per frame
};

SongWrites chipWrites(Bytes ymData, const RegView& view) {
  SongWrites w;
  const std::uint32_t n = view.numFrames;
  w.numFrames = n;
  w.loopFrame = view.loopFrame < n ? view.loopFrame : n;
  w.mask.resize(n);
  w.values.resize(std::size_t(n) * kChipRegs);
  const std::uint8_t* planes = ymData.data() + view.ymRegStream;
  for (std::size_t r = 0; r < kChipRegs; ++r)
    for (std::size_t f = 0; f < n; ++f)
      w.values[f * kChipRegs + r] = planes[r * n + f];
  for (std::size_t f = 0; f < n; ++f) {
    const std::uint8_t* v = &w.values[f * kChipRegs];
    unsigned mask = 0;
    if (f == 0 || f == w.loopFrame) {
      mask = kKeyMask | kEnvelopeBit;
    } else {
      const std::uint8_t* before = v - kChipRegs;
      for (std::size_t r = 0; r < kChipRegs; ++r)
        if (v[r] != before[r]) mask |= 1u << r;
    }
    if (v[13] == 0xFF) mask &= ~kEnvelopeBit;
    w.mask[f] = std::uint16_t(mask);
  }
  return w;
}

// Frames with the same writes get the same number: the parse matches
// numbers, not bytes.
std::vector<std::uint32_t> numberFrames(const SongWrites& w, std::uint32_t& distinct) {
  struct Key {
    std::uint64_t lo, hi;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::size_t((k.lo * 0x9E3779B97F4A7C15ull) ^
                         (k.hi + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full);
    }
  };
  std::unordered_map<Key, std::uint32_t, KeyHash> seen;
  seen.reserve(w.numFrames);
  std::vector<std::uint32_t> ids(w.numFrames);
  for (std::size_t f = 0; f < w.numFrames; ++f) {
    std::uint8_t bytes[16] = {};
    bytes[0] = std::uint8_t(w.mask[f]);
    bytes[1] = std::uint8_t(w.mask[f] >> 8);
    std::size_t k = 2;
    for (unsigned bits = w.mask[f]; bits != 0; bits &= bits - 1)
      bytes[k++] = w.values[f * kChipRegs + std::size_t(std::countr_zero(bits))];
    Key key{};
    for (int i = 0; i < 8; ++i) {
      key.lo |= std::uint64_t(bytes[i]) << 8 * i;
      key.hi |= std::uint64_t(bytes[8 + i]) << 8 * i;
    }
    ids[f] = seen.try_emplace(key, std::uint32_t(seen.size())).first->second;
  }
  distinct = std::uint32_t(seen.size());
  return ids;
}

// How many frames two places of the song have in common, in constant time:
// a suffix array of the frame numbers, its longest-common-prefix array and
// a table of range minima over it.
struct CommonLength {
  std::vector<std::uint32_t> rank;
  std::vector<std::vector<std::uint32_t>> minima; // minima[k][x]: min of lcp[x, x + 2^k)

  // Frames in common from a and from b, a != b.
  std::uint32_t operator()(std::uint32_t a, std::uint32_t b) const {
    std::uint32_t ra = rank[a], rb = rank[b];
    if (ra > rb) std::swap(ra, rb);
    ++ra; // the minimum of lcp[ra + 1 .. rb]
    const int k = std::bit_width(rb - ra + 1) - 1;
    return std::min(minima[std::size_t(k)][ra], minima[std::size_t(k)][rb + 1 - (1u << k)]);
  }
};

CommonLength commonLength(const std::vector<std::uint32_t>& ids, std::uint32_t distinct) {
  // Sorting the cyclic shifts of the numbers followed by a sentinel smaller
  // than all of them sorts the suffixes.
  const std::size_t n = ids.size() + 1;
  std::vector<std::uint32_t> s(n, 0);
  for (std::size_t i = 0; i + 1 < n; ++i)
    s[i] = ids[i] + 1;
  std::vector<std::uint32_t> p(n), c(n), pn(n), cn(n);
  std::vector<std::uint32_t> count(std::max<std::size_t>(distinct + 1, n), 0);
  for (std::uint32_t x : s)
    ++count[x];
  for (std::size_t i = 1; i < count.size(); ++i)
    count[i] += count[i - 1];
  for (std::size_t i = n; i-- > 0;)
    p[--count[s[i]]] = std::uint32_t(i);
  std::uint32_t classes = 1;
  c[p[0]] = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (s[p[i]] != s[p[i - 1]]) ++classes;
    c[p[i]] = classes - 1;
  }
  for (std::size_t h = 1; h < n && classes < n; h <<= 1) {
    for (std::size_t i = 0; i < n; ++i)
      pn[i] = std::uint32_t(p[i] >= h ? p[i] - h : p[i] + n - h);
    std::fill(count.begin(), count.begin() + classes, 0);
    for (std::size_t i = 0; i < n; ++i)
      ++count[c[pn[i]]];
    for (std::size_t i = 1; i < classes; ++i)
      count[i] += count[i - 1];
    for (std::size_t i = n; i-- > 0;)
      p[--count[c[pn[i]]]] = pn[i];
    cn[p[0]] = 0;
    classes = 1;
    auto after = [&](std::size_t x) { return c[x + h < n ? x + h : x + h - n]; };
    for (std::size_t i = 1; i < n; ++i) {
      if (c[p[i]] != c[p[i - 1]] || after(p[i]) != after(p[i - 1])) ++classes;
      cn[p[i]] = classes - 1;
    }
    c.swap(cn);
  }
  // p[0] is the sentinel.
  const std::size_t m = n - 1;
  CommonLength cl;
  cl.rank.resize(m);
  for (std::size_t k = 0; k < m; ++k)
    cl.rank[p[k + 1]] = std::uint32_t(k);
  std::vector<std::uint32_t> lcp(m, 0);
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (cl.rank[i] == 0) {
      h = 0;
      continue;
    }
    const std::size_t j = p[cl.rank[i]]; // the suffix ranked just before
    while (i + h < m && j + h < m && ids[i + h] == ids[j + h])
      ++h;
    lcp[cl.rank[i]] = h;
    if (h > 0) --h;
  }
  cl.minima.push_back(std::move(lcp));
  for (std::size_t k = 1; (std::size_t(1) << k) <= m; ++k) {
    const std::vector<std::uint32_t>& prev = cl.minima.back();
    const std::size_t half = std::size_t(1) << (k - 1);
    std::vector<std::uint32_t> next(m - (std::size_t(1) << k) + 1);
    for (std::size_t x = 0; x < next.size(); ++x)
      next[x] = std::min(prev[x], prev[x + half]);
    cl.minima.push_back(std::move(next));
  }
  return cl;
}

// One item of the stream: a frame record, or a reference replaying `count`
// items from the one that starts at frame `target`.
struct Item {
  std::uint32_t frame = 0;
  std::uint32_t target = kNone; // kNone: a frame record
  std::uint32_t count = 0;
};

struct Page {
  std::uint32_t firstFrame = 0, endFrame = 0;
  std::vector<std::uint16_t> masks; // the dictionary
  std::vector<Item> items;
};

// The parse: a shortest path over frame positions. Node i stands for
// frames [0, i) written; a frame record or a reference leads further. A
// reference may only replay whole items of the path that reaches it, so
// the path of the node being expanded is kept marked in the arrays below.
struct Parser {
  const SongWrites& w;
  const std::vector<std::uint32_t>& ids;
  const CommonLength& common;
  std::vector<std::uint32_t> prevPair; // the last earlier frame starting the same two frames
  std::vector<std::uint32_t> prevSame; // the last earlier frame with the same writes
  std::vector<std::uint32_t> nextPair, firstPair; // the next, and the first, such frame
  // Per pair of frames (by its first place): its first place in this parse's
  // page, valid where seenIn holds this parse's number.
  std::vector<std::uint32_t> firstIn, seenIn;
  std::uint32_t parses = 0;
  std::vector<std::uint32_t> recurring; // see the constructor

  // Per node: bytes from the page's first item, how it was reached.
  std::vector<std::uint32_t> cost, score, pred, target, count;
  std::vector<std::uint8_t> level; // 0 frame record, 1 or 2 reference depth

  // The marked path: node on it, the next node along it, the depth of the
  // item between them.
  std::vector<std::uint8_t> onPath, itemLevel;
  std::vector<std::uint32_t> next;
  std::uint32_t tip = 0;
  std::vector<std::uint32_t> stack;
  std::uint32_t touched = 0; // nodes up to here may hold a previous parse

  // This parse.
  std::uint32_t first = 0, budget = 0, reached = 0;
  bool paged = false;
  std::vector<std::uint8_t> inDictionary; // by mask
  std::vector<std::uint16_t> listed;      // the masks set in it

  Parser(const SongWrites& writes, const std::vector<std::uint32_t>& frameIds,
         const CommonLength& cl)
      : w(writes), ids(frameIds), common(cl) {
    const std::size_t n = w.numFrames;
    prevPair.assign(n, kNone);
    prevSame.assign(n, kNone);
    std::unordered_map<std::uint64_t, std::uint32_t> lastPair;
    lastPair.reserve(n);
    std::vector<std::uint32_t> lastSame(n, kNone);
    for (std::size_t f = 0; f < n; ++f) {
      prevSame[f] = lastSame[ids[f]];
      lastSame[ids[f]] = std::uint32_t(f);
      if (f + 1 < n) {
        auto [it, fresh] =
            lastPair.try_emplace(std::uint64_t(ids[f]) << 32 | ids[f + 1], std::uint32_t(f));
        if (!fresh) {
          prevPair[f] = it->second;
          it->second = std::uint32_t(f);
        }
      }
    }
    // Counts of the frames in front of each frame whose content comes
    // again later: the next few places starting with the same two frames.
    nextPair.assign(n, kNone);
    firstPair.assign(n, kNone);
    for (std::size_t f = 0; f < n; ++f) {
      if (prevPair[f] != kNone) nextPair[prevPair[f]] = std::uint32_t(f);
      if (f + 1 < n)
        firstPair[f] = prevPair[f] == kNone ? std::uint32_t(f) : firstPair[prevPair[f]];
    }
    recurring.assign(n + 1, 0);
    for (std::size_t f = 0; f < n; ++f) {
      std::uint32_t longest = 0;
      int steps = 0;
      for (std::uint32_t g = nextPair[f]; g != kNone && steps < 8; g = nextPair[g], ++steps)
        longest = std::max(longest, common(std::uint32_t(f), g));
      recurring[f + 1] = recurring[f] + (longest >= kRecurFrames ? 1 : 0);
    }
    firstIn.assign(n, kNone);
    seenIn.assign(n, 0);
    cost.assign(n + 1, kNone);
    score.assign(n + 1, kNone);
    pred.assign(n + 1, 0);
    target.assign(n + 1, kNone);
    count.assign(n + 1, 0);
    level.assign(n + 1, 0);
    onPath.assign(n + 1, 0);
    itemLevel.assign(n + 1, 0);
    next.assign(n + 1, 0);
    inDictionary.assign(1u << kChipRegs, 0);
  }

  std::uint32_t recordBytes(std::uint32_t f) const {
    const unsigned mask = w.mask[f];
    return (inDictionary[mask] ? 1u : 3u) + unsigned(std::popcount(mask));
  }

  void relax(std::uint32_t node, std::uint32_t bytes, std::uint32_t worth, std::uint32_t from,
             std::uint32_t to, std::uint32_t items, std::uint8_t depth) {
    if (bytes > budget) return;
    if (worth < score[node] || (worth == score[node] && depth < level[node])) {
      score[node] = worth;
      cost[node] = bytes;
      pred[node] = from;
      target[node] = to;
      count[node] = items;
      level[node] = depth;
      reached = std::max(reached, node);
    }
  }

  // Marks the path to node i in place of the path to the tip.
  void markPathTo(std::uint32_t i) {
    stack.clear();
    std::uint32_t n = i;
    while (!onPath[n]) {
      stack.push_back(n);
      n = pred[n];
    }
    for (std::uint32_t t = tip; t != n; t = pred[t])
      onPath[t] = 0;
    for (std::size_t k = stack.size(); k-- > 0;) {
      const std::uint32_t node = stack[k];
      onPath[node] = 1;
      next[pred[node]] = node;
      itemLevel[pred[node]] = level[node];
    }
    tip = i;
  }

  // References from node i that replay items of the path from frame j.
  void followCandidate(std::uint32_t i, std::uint32_t j, std::uint32_t limit) {
    // A run that starts with a reference opens two runs in one frame call.
    if (itemLevel[j] != 0 && std::popcount(unsigned(w.mask[j])) > kMaxRegsAfterInnerRun) return;
    std::uint32_t same = common(j, i);
    same = std::min({same, i - j, limit - i});
    const std::uint32_t bytes = cost[i] + kReferenceBytes;
    const std::uint32_t worth = score[i] + kSixteenths * kReferenceBytes;
    std::uint32_t b = j, items = 0;
    std::uint8_t depth = 0;
    while (items < kMaxReplayed) {
      const std::uint32_t e = next[b];
      if (e - j > same || itemLevel[b] >= 2) break;
      if (itemLevel[b] != 0 && std::popcount(unsigned(w.mask[b])) > kMaxRegsAfterInnerRun) break;
      depth = std::max(depth, itemLevel[b]);
      ++items;
      const bool later = recurring[i + (e - j)] != recurring[i];
      const std::uint32_t charge =
          depth == 0 ? (later ? kDepth1Later : 0) : (later ? kDepth2Later : kDepth2Alone);
      relax(i + (e - j), bytes, worth + charge, i, j, items, std::uint8_t(depth + 1));
      b = e;
      if (b >= i) break;
    }
  }

  void expand(std::uint32_t i) {
    markPathTo(i);
    relax(i + 1, cost[i] + recordBytes(i), score[i] + kSixteenths * recordBytes(i), i, kNone, 0, 0);
    // Key frames are frame records of the top level.
    if (i == 0 || i == w.loopFrame || cost[i] + kReferenceBytes > budget) return;
    // No reference covers the loop frame.
    const std::uint32_t limit = i < w.loopFrame ? w.loopFrame : w.numFrames;
    auto usable = [&](std::uint32_t j) {
      return j != kNone && j >= first && onPath[j] && (paged || cost[i] - cost[j] <= kMaxDistance);
    };
    int steps = 0, followed = 0;
    for (std::uint32_t j = prevPair[i]; j != kNone && j >= first; j = prevPair[j]) {
      if (++steps > kMaxChainSteps) break;
      if (!usable(j)) continue;
      followCandidate(i, j, limit);
      if (++followed >= kMaxCandidates) break;
    }
    // The first places the two frames occurred in this page are frame
    // records, where recent ones may lie inside references.
    steps = followed = 0;
    const std::uint32_t key = firstPair[i];
    const std::uint32_t from = key != kNone && seenIn[key] == parses ? firstIn[key] : kNone;
    for (std::uint32_t j = from; j != kNone && j < i; j = nextPair[j]) {
      if (++steps > kMaxFirstSteps) break;
      if (!usable(j)) continue;
      followCandidate(i, j, limit);
      if (++followed >= kMaxFirstFollowed) break;
    }
    // A single frame is worth replaying when its record is longer than a
    // reference.
    if (recordBytes(i) > kReferenceBytes) {
      steps = 0;
      for (std::uint32_t j = prevSame[i]; j != kNone && j >= first; j = prevSame[j]) {
        if (++steps > kMaxChainSteps) break;
        if (usable(j)) {
          followCandidate(i, j, limit);
          break;
        }
      }
    }
  }

  // The best path from frame `start` within `itemBudget` bytes, given the
  // page's dictionary. Ends at the farthest frame the budget reaches.
  std::vector<Item> parse(std::uint32_t start, std::uint32_t itemBudget,
                          const std::vector<std::uint16_t>& masks, std::uint32_t& endFrame) {
    for (std::uint16_t m : listed)
      inDictionary[m] = 0;
    listed = masks;
    for (std::uint16_t m : masks)
      inDictionary[m] = 1;
    first = start;
    budget = itemBudget;
    for (std::uint32_t n = start; n <= std::max(touched, start); ++n) {
      cost[n] = kNone;
      score[n] = kNone;
      onPath[n] = 0;
    }
    cost[start] = 0;
    score[start] = 0;
    pred[start] = start;
    level[start] = 0;
    onPath[start] = 1;
    tip = start;
    reached = start;
    ++parses;
    for (std::uint32_t i = start; i <= reached && i < w.numFrames; ++i) {
      const std::uint32_t key = firstPair[i];
      if (key != kNone && seenIn[key] != parses) {
        seenIn[key] = parses;
        firstIn[key] = i;
      }
      if (cost[i] != kNone) expand(i);
    }
    touched = std::max(touched, reached);
    endFrame = reached;
    std::vector<Item> items;
    for (std::uint32_t n = reached; n != start; n = pred[n])
      items.push_back(Item{pred[n], target[n], count[n]});
    std::reverse(items.begin(), items.end());
    return items;
  }
};

// Masks of the frame records among `items`, most used first, those used at
// least twice (a table entry costs what it saves on one record).
std::vector<std::uint16_t> usedMasks(const SongWrites& w, const std::vector<Item>& items,
                                     std::size_t most) {
  std::unordered_map<std::uint16_t, std::uint32_t> uses;
  for (const Item& item : items)
    if (item.target == kNone) ++uses[w.mask[item.frame]];
  std::vector<std::pair<std::uint32_t, std::uint16_t>> ranked;
  for (const auto& [mask, n] : uses)
    if (n >= 2) ranked.emplace_back(n, mask);
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (ranked.size() > most) ranked.resize(most);
  std::vector<std::uint16_t> masks;
  for (const auto& r : ranked)
    masks.push_back(r.second);
  return masks;
}

std::uint32_t itemBytes(const SongWrites& w, const std::vector<Item>& items,
                        const std::vector<std::uint16_t>& masks) {
  std::uint32_t bytes = 0;
  for (const Item& item : items) {
    if (item.target != kNone) {
      bytes += kReferenceBytes;
      continue;
    }
    const std::uint16_t mask = w.mask[item.frame];
    const bool listed = std::find(masks.begin(), masks.end(), mask) != masks.end();
    bytes += (listed ? 1u : 3u) + unsigned(std::popcount(mask));
  }
  return bytes;
}

// One page from frame `start`: the dictionary and the parse refined in
// turn, each dictionary made of the masks the parse before it used.
Page parsePage(Parser& parser, const SongWrites& w, std::uint32_t start, std::uint32_t pageBytes,
               std::uint32_t guessFrames) {
  // Room for the table, one record of every register and the terminator.
  const std::size_t most =
      pageBytes == 0 ? kMaxMasks
                     : std::min<std::size_t>(kMaxMasks, (pageBytes - kMaxRecordBytes - 2) / 2);
  // The first dictionary: masks of the frames the page may hold, as if
  // every one were a record.
  std::vector<Item> guess;
  const std::uint32_t guessEnd = std::min(w.numFrames, start + guessFrames);
  for (std::uint32_t f = start; f < guessEnd; ++f)
    guess.push_back(Item{f, kNone, 0});
  std::vector<std::uint16_t> masks =
      usedMasks(w, guess, pageBytes == 0 ? most : std::min<std::size_t>(most, pageBytes / 8));

  Page best;
  std::uint32_t bestBytes = kNone;
  std::vector<std::uint8_t> used(1u << kChipRegs, 0);
  for (int round = 0; round < kMaxRounds; ++round) {
    const std::uint32_t tableBytes = 1 + 2 * std::uint32_t(masks.size());
    const std::uint32_t budget = pageBytes == 0 ? kMaxLoopPosition : pageBytes - tableBytes - 1;
    std::uint32_t end = start;
    std::vector<Item> items = parser.parse(start, budget, masks, end);
    // Masks no record uses leave the table: nothing moves but the start.
    std::vector<std::uint16_t> kept;
    for (const Item& it : items)
      if (it.target == kNone) used[w.mask[it.frame]] = 1;
    for (std::uint16_t m : masks)
      if (used[m]) kept.push_back(m);
    for (const Item& it : items)
      used[w.mask[it.frame]] = 0;
    const std::uint32_t bytes = 1 + 2 * std::uint32_t(kept.size()) + itemBytes(w, items, kept);
    // More frames first (a page's size is fixed), then fewer bytes.
    if (bestBytes == kNone || end > best.endFrame || (end == best.endFrame && bytes < bestBytes)) {
      best = Page{start, end, kept, std::move(items)};
      bestBytes = bytes;
    }
    std::vector<std::uint16_t> refined = usedMasks(w, best.items, most);
    std::vector<std::uint16_t> a = refined, b = masks;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) break;
    masks = std::move(refined);
  }
  return best;
}

void putLE16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

// The item stream of the pages; `loopPosition` set to the loop frame's item.
std::vector<std::uint8_t> writeStream(const SongWrites& w, const std::vector<Page>& pages,
                                      std::uint32_t pageBytes, std::uint32_t& loopPosition,
                                      std::string& error) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> itemAt(w.numFrames + 1, kNone);
  const std::uint32_t loopItem = w.loopFrame < w.numFrames ? w.loopFrame : 0;
  loopPosition = kNone;
  std::vector<int> index(1u << kChipRegs, -1);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const Page& page = pages[k];
    const std::size_t base = out.size();
    if (k > 0)
      for (std::uint16_t m : pages[k - 1].masks)
        index[m] = -1;
    out.push_back(std::uint8_t(page.masks.size()));
    for (std::size_t i = 0; i < page.masks.size(); ++i) {
      putLE16(out, page.masks[i]);
      index[page.masks[i]] = int(i);
    }
    if (w.numFrames == 0) loopPosition = std::uint32_t(out.size());
    for (const Item& item : page.items) {
      const std::uint32_t at = std::uint32_t(out.size());
      itemAt[item.frame] = at;
      if (item.frame == loopItem && item.target == kNone) loopPosition = at;
      if (item.target != kNone) {
        const std::uint32_t from = itemAt[item.target];
        if (from == kNone || from < base || at - from > kMaxDistance || at <= from) {
          error = "a reference lost its target";
          return {};
        }
        out.push_back(kReference);
        putLE16(out, at - from);
        out.push_back(std::uint8_t(item.count));
        continue;
      }
      const unsigned mask = w.mask[item.frame];
      if (index[mask] >= 0) {
        out.push_back(std::uint8_t(index[mask]));
      } else {
        out.push_back(kGivenMask);
        putLE16(out, mask);
      }
      for (unsigned bits = mask; bits != 0; bits &= bits - 1)
        out.push_back(
            w.values[std::size_t(item.frame) * kChipRegs + std::size_t(std::countr_zero(bits))]);
    }
    const bool last = k + 1 == pages.size();
    out.push_back(last ? kEndOfSong : kNextPage);
    if (pageBytes != 0 && out.size() - base > pageBytes) {
      error = "a page overflowed";
      return {};
    }
    if (!last && pageBytes != 0) out.resize(base + pageBytes, kPadding);
  }
  if (loopPosition == kNone || loopPosition > kMaxLoopPosition) {
    error = "the loop frame has no place of its own";
    return {};
  }
  return out;
}

// Plays the compact song with the replay decoder through every frame and
// one wrap past the loop; the first difference from the source's writes.
std::string playBack(const std::vector<std::uint8_t>& song, const SongWrites& w) {
  const int check = vornal_compact_check(song.data(), song.size());
  if (check != 0) return "the whole-song check refuses it (" + std::to_string(check) + ")";
  vornal_compact c;
  if (vornal_compact_open(&c, song.data(), song.size()) != 0) return "the decoder refuses it";
  const std::uint32_t n = w.numFrames;
  const std::uint32_t loop = w.loopFrame < n ? w.loopFrame : 0;
  const std::uint32_t steps = n == 0 ? 1 : n + (n - loop) + 1;
  std::uint8_t regs[16] = {};
  for (std::uint32_t step = 0; step < steps; ++step) {
    const int code = vornal_compact_next(&c, regs);
    if (n == 0) return code == VORNAL_REPLAY_END ? "" : "a song of no frames plays a frame";
    const std::uint32_t f = step < n ? step : loop + (step - n) % (n - loop);
    const bool wrapped = step >= n && (step - n) % (n - loop) == 0;
    const int expected = wrapped ? VORNAL_REPLAY_WRAPPED : VORNAL_REPLAY_FRAME;
    auto at = [&] {
      return " at step " + std::to_string(step) + " (frame " + std::to_string(f) + ")";
    };
    if (code != expected) return "the decoder returns " + std::to_string(code) + at();
    if (c.mask != w.mask[f]) return "another change mask" + at();
    for (unsigned bits = c.mask; bits != 0; bits &= bits - 1) {
      const int r = std::countr_zero(bits);
      if (regs[r] != w.values[std::size_t(f) * kChipRegs + std::size_t(r)])
        return "register " + std::to_string(r) + " differs" + at();
    }
  }
  return "";
}

} // namespace

bool validPageBytes(std::uint32_t pageBytes) {
  return pageBytes == 0 || (std::has_single_bit(pageBytes) && pageBytes >= kMinPageBytes &&
                            pageBytes <= kMaxPageBytes);
}

CompactResult compactSong(Bytes ymData, const RegView& view, std::uint32_t pageBytes) {
  CompactResult result;
  if (!validPageBytes(pageBytes)) {
    result.error = "a page is 0 bytes (none) or a power of two from 256 to 65536, not " +
                   std::to_string(pageBytes);
    return result;
  }
  // The compact form reads the frame count and the loop frame as 32-bit
  // numbers; the packed form only their low halves.
  std::uint32_t headerFrames = 0, headerLoop = 0;
  if (!readU32BE(ymData, 12, headerFrames) || !readU32BE(ymData, 28, headerLoop) ||
      headerFrames != view.numFrames || view.ymRegStream > ymData.size() ||
      (ymData.size() - view.ymRegStream) / kNumRegs < view.numFrames) {
    result.error = "the header's frame count is not the song's, or past 65535";
    return result;
  }
  if (headerLoop != view.loopFrame) {
    result.error = "the loop frame is past 65535";
    return result;
  }

  const SongWrites w = chipWrites(ymData, view);
  std::uint32_t distinct = 0;
  const std::vector<std::uint32_t> ids = numberFrames(w, distinct);
  const CommonLength common = commonLength(ids, distinct);
  Parser parser(w, ids, common);

  std::vector<Page> pages;
  std::uint32_t start = 0, guess = pageBytes == 0 ? w.numFrames : pageBytes;
  do {
    Page page = parsePage(parser, w, start, pageBytes, guess);
    if (page.endFrame == start && w.numFrames != 0) {
      result.error = "a page holds no frame";
      return result;
    }
    guess = std::max<std::uint32_t>(page.endFrame - start, 1) * 5 / 4 + 16;
    start = page.endFrame;
    pages.push_back(std::move(page));
  } while (start < w.numFrames);

  std::uint32_t loopPosition = 0;
  const std::vector<std::uint8_t> stream =
      writeStream(w, pages, pageBytes, loopPosition, result.error);
  if (!result.error.empty()) return result;

  std::vector<std::uint8_t>& out = result.bytes;
  out.reserve(view.ymRegStream + kCompactHeaderBytes + stream.size());
  out.assign(ymData.begin(), ymData.begin() + std::ptrdiff_t(view.ymRegStream));
  out.insert(out.end(), kMark, kMark + 4);
  out.push_back(std::uint8_t(pageBytes == 0 ? 0 : std::countr_zero(pageBytes)));
  for (int i = 0; i < 3; ++i)
    out.push_back(std::uint8_t(loopPosition >> 8 * i));
  out.insert(out.end(), stream.begin(), stream.end());

  const std::string fault = playBack(out, w);
  if (!fault.empty()) {
    result.bytes.clear();
    result.error = "the compact song does not play as the source: " + fault;
    return result;
  }
  result.ok = true;
  return result;
}

} // namespace vornal
