// Path splitting shared by the POSIX and the Windows output layers.
#include "safe_output.h"

namespace vornal {

std::string directoryPrefix(const std::string& path, PathStyle style) {
  std::size_t end = path.rfind('/');
  if (style == PathStyle::Windows) {
    const std::size_t back = path.rfind('\\');
    if (back != std::string::npos && (end == std::string::npos || back > end)) end = back;
    // "C:x.pk" lies in the current folder of drive C.
    if (end == std::string::npos && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  }
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

} // namespace vornal
