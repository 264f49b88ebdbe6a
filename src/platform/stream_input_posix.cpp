#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/stream_input.h"

namespace platform {
namespace {

constexpr int kSliceMs = 20;

// Reads `fd` to its end. poll() says when a read will not block, so the
// descriptor's own mode (shared with other processes for standard input) is
// left alone.
StreamRead readToEnd(int fd, std::vector<uint8_t>& out, const std::function<bool()>& stopRequested,
                     const StreamAccept& accept) {
  uint8_t chunk[65536];
  for (;;) {
    if (stopRequested()) return StreamRead::stopped;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, kSliceMs);
    if (ready < 0 && errno != EINTR) return StreamRead::failed;
    if (ready <= 0) continue;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return StreamRead::complete;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return StreamRead::failed;
    }
    out.insert(out.end(), chunk, chunk + n);
    if (accept && !accept(out)) return StreamRead::refused;
  }
}

}  // namespace

StreamRead readStandardInput(std::vector<uint8_t>& out, const std::function<bool()>& stopRequested,
                             const StreamAccept& accept) {
  return readToEnd(STDIN_FILENO, out, stopRequested, accept);
}

bool isStreamPath(const std::string& utf8Path) {
  struct stat info {};
  if (stat(utf8Path.c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// A FIFO opened without O_NONBLOCK waits in open() for a writer; with it,
// open() returns at once and poll() reports data only once a writer has
// connected and written (or hangs up after having connected).
StreamRead readStreamPath(const std::string& utf8Path, std::vector<uint8_t>& out,
                          const std::function<bool()>& stopRequested, const StreamAccept& accept) {
  const int fd = open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return StreamRead::failed;
  const StreamRead outcome = readToEnd(fd, out, stopRequested, accept);
  close(fd);
  return outcome;
}

}  // namespace platform
