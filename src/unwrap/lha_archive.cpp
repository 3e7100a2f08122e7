// Unpacks LHA-compressed songs with libarchive's LHA reader. Nothing else
// in the program sees the library.
#include "unwrap.h"

#include <archive.h>
#include <archive_entry.h>
#include <clocale>
#include <memory>

namespace vornal {

namespace {

// A song is at most a few MiB; a forged size must not allocate more.
constexpr std::int64_t kMaxUnpackedBytes = 32 * 1024 * 1024;

std::string archiveError(archive* a, const char* what) {
  const char* text = archive_error_string(a);
  return std::string("LHA archive: ") + what + (text != nullptr ? std::string(": ") + text : "");
}

// libarchive converts member names to the locale's character set and fails
// on non-ASCII bytes unless that set is UTF-8.
struct Utf8Ctype {
  Utf8Ctype() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    saved = current != nullptr ? current : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "en_US.UTF-8");
  }
  ~Utf8Ctype() { std::setlocale(LC_CTYPE, saved.c_str()); }
  std::string saved;
};

} // namespace

bool unpackLha(Bytes data, std::vector<std::uint8_t>& song, std::string& reason) {
  Utf8Ctype utf8;
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  if (!a || archive_read_support_format_lha(a.get()) != ARCHIVE_OK) {
    reason = archiveError(a.get(), "cannot be opened");
    return false;
  }
  // The member's name is never used. Reading it as Latin-1 avoids warnings,
  // but needs the system's character set converters, which minimal systems
  // lack: without them the name is left unconverted, with a warning.
  (void)archive_read_set_format_option(a.get(), "lha", "hdrcharset", "ISO-8859-1");
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    reason = archiveError(a.get(), "cannot be opened");
    return false;
  }
  archive_entry* entry = nullptr;
  const int header = archive_read_next_header(a.get(), &entry);
  if (header != ARCHIVE_OK && header != ARCHIVE_WARN) {
    reason = archiveError(a.get(), "bad member header");
    return false;
  }
  const bool sized = archive_entry_size_is_set(entry);
  const std::int64_t declared = sized ? archive_entry_size(entry) : -1;
  if (declared > kMaxUnpackedBytes) {
    reason = "LHA archive: the member claims " + std::to_string(declared) +
             " bytes, more than the " + std::to_string(kMaxUnpackedBytes) +
             "-byte limit for a song";
    return false;
  }
  song.clear();
  song.reserve(std::size_t(declared > 0 ? declared : 0));
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    // Any negative result fails, warnings included: a bad CRC comes back as
    // a warning on the last read.
    const la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
    if (n < 0) {
      song.clear();
      reason = archiveError(a.get(), "cannot unpack the member");
      return false;
    }
    if (n == 0) break;
    if (std::int64_t(song.size()) + n > kMaxUnpackedBytes) {
      song.clear();
      reason = "LHA archive: the member unpacks to more than the " +
               std::to_string(kMaxUnpackedBytes) + "-byte limit for a song";
      return false;
    }
    song.insert(song.end(), chunk, chunk + n);
  }
  if (sized && std::int64_t(song.size()) != declared) {
    reason = "LHA archive: the member unpacked to " + std::to_string(song.size()) +
             " bytes, its header says " + std::to_string(declared);
    song.clear();
    return false;
  }
  const int next = archive_read_next_header(a.get(), &entry);
  if (next != ARCHIVE_EOF) {
    reason = next == ARCHIVE_OK ? "LHA archive: holds more than one file"
                                : archiveError(a.get(), "damaged after the first member");
    song.clear();
    return false;
  }
  return true;
}

} // namespace vornal
