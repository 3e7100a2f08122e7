// System calls retried when a signal interrupts them, and the open flags
// every platform needs, for the file units.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Windows through Cygwin would otherwise translate line ends.
#ifdef O_BINARY
#define VORNAL_O_BINARY O_BINARY
#else
#define VORNAL_O_BINARY 0
#endif

namespace vornal {

// Calls `call` until it returns something other than -1 with EINTR.
template <typename Call> auto retryEintr(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

// Where close() was interrupted it has still released the descriptor, so a
// retry that finds it gone is a success.
inline int closeRetrying(int fd) {
  int rc = ::close(fd);
  while (rc != 0 && errno == EINTR) {
    rc = ::close(fd);
    if (rc != 0 && errno == EBADF) return 0;
  }
  return rc;
}

} // namespace vornal
