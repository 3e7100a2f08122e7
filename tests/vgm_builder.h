// VGM files and gzip streams made in code for the tests: a VGM header with
// its fields where the format puts them, and a small deflate encoder
// (stored, fixed and dynamic Huffman blocks) written apart from the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornal::test {

using ByteVec = std::vector<std::uint8_t>;

void put32(ByteVec& bytes, std::size_t at, std::uint32_t value);

// A VGM file. The header is laid out in 0x100 bytes and cut at `dataAt`,
// where the commands start: fields at or past it are overwritten by them,
// as in a real file of that layout.
struct VgmPlan {
  std::uint32_t version = 0x171;
  std::uint32_t dataAt = 0x100;    // written at 0x34 from version 1.50 on
  std::uint32_t ayClock = 1789772; // at 0x74; bit 30: two chips
  std::uint8_t chipType = 0;       // at 0x78
  std::uint8_t chipFlags = 0;      // at 0x79
  std::uint32_t rate = 0;          // at 0x24
  ByteVec commands;                // put at dataAt
  std::int64_t loopAt = -1;        // offset into `commands`, -1: no loop
  std::vector<std::u16string> gd3; // the tag's strings; empty: no tag
  bool eofField = true;            // the end-of-file field set
};

ByteVec makeVgm(const VgmPlan& plan);

// The GD3 tag of these strings, as a VGM file holds it.
ByteVec gd3Tag(const std::vector<std::u16string>& strings);

// Commands.
ByteVec ayWrite(std::uint8_t reg, std::uint8_t value); // 0xA0 reg value
ByteVec waitSamples(std::uint16_t n);                  // 0x61 n

// CRC-32 of gzip, bit by bit.
std::uint32_t crc32Of(const ByteVec& bytes);

// How the deflate encoder codes its blocks.
enum class Deflate { Stored, Fixed, Dynamic };

// A deflate stream of `data`, in blocks of at most `blockSize` input bytes,
// back references found greedily in a 32 KiB window.
ByteVec deflate(const ByteVec& data, Deflate kind, std::size_t blockSize = 1 << 16);

struct GzipHeader {
  ByteVec extra;          // FEXTRA when not empty
  std::string name;       // FNAME when not empty
  std::string comment;    // FCOMMENT when not empty
  bool headerCrc = false; // FHCRC
};

// A gzip member: header, the deflate stream, CRC-32 and length.
ByteVec gzipMember(const ByteVec& data, Deflate kind, const GzipHeader& header = {},
                   std::size_t blockSize = 1 << 16);

} // namespace vornal::test
