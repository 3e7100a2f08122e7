// Form detection and the one place wrappers come off.
#include "unwrap.h"

#include <cstring>

namespace vornal {

namespace {

bool startsWith(Bytes data, const char* magic) {
  const std::size_t length = std::strlen(magic);
  return data.size() >= length && std::memcmp(data.data(), magic, length) == 0;
}

Unwrapped failed(std::string why) {
  Unwrapped result;
  result.ok = false;
  result.error = std::move(why);
  return result;
}

const char* wrapperName(SongForm form) {
  return form == SongForm::Lha ? "LHA archive" : "gzip stream";
}

} // namespace

SongForm detectForm(Bytes data) {
  static const char* const ym[] = {"YM2!", "YM3!", "YM3b", "YM4!", "YM5!", "YM6!"};
  for (const char* magic : ym)
    if (startsWith(data, magic)) return SongForm::Ym;
  for (const char* magic : {"MIX1", "YMT1", "YMT2"})
    if (startsWith(data, magic)) return SongForm::NoRegisterData;
  if (startsWith(data, "Vgm ")) return SongForm::Vgm;
  if (data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B) return SongForm::Gzip;
  if (looksLikeLha(data)) return SongForm::Lha;
  return SongForm::Unknown;
}

bool looksLikeLha(Bytes data) {
  if (data.size() < 22) return false;
  const bool method =
      data[2] == '-' && data[3] == 'l' && (data[4] == 'h' || data[4] == 'z') && data[6] == '-';
  return method && data[20] <= 3;
}

Unwrapped unwrapSong(Bytes& data, std::vector<std::uint8_t>& storage, Wrappers which) {
  const SongForm form = which == Wrappers::Lha
                            ? (looksLikeLha(data) ? SongForm::Lha : SongForm::Unknown)
                            : detectForm(data);
  if (form != SongForm::Lha && form != SongForm::Gzip) return Unwrapped();
  std::vector<std::uint8_t> unpacked;
  Unwrapped result;
  if (form == SongForm::Lha) {
    std::string reason;
    if (!unpackLha(data, unpacked, reason)) return failed(reason);
    result.wrapper = "LHA";
  } else {
    const ReadResult read = gunzip(data, unpacked, kMaxUnwrappedBytes);
    if (!read.ok) return failed(read.error);
    result.wrapper = "gzip";
  }
  storage = std::move(unpacked);
  data = Bytes(storage.data(), storage.size());
  if (which == Wrappers::Lha) return result;
  const SongForm inner = detectForm(data);
  if (inner == SongForm::Lha || inner == SongForm::Gzip)
    return failed("the " + std::string(wrapperName(form)) + " holds a " + wrapperName(inner) +
                  ", not a song; unpack the outer one first");
  return result;
}

} // namespace vornal
