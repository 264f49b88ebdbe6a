/*
 * Opens and inspects files through POSIX calls, passing the UTF-8 path on unchanged.
 * openRegularFile works on a descriptor first, classifies it by its mode, and wraps it in a stream
 * only once it has proved to be a regular file. The functions after it query or move a stream that
 * is already open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_paths.h"

namespace platform {

std::FILE* openForReading(const std::string& utf8Path) { return std::fopen(utf8Path.c_str(), "rb"); }

namespace {

OpenStatus statusOfError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return OpenStatus::Missing;
    case EACCES:
    case EPERM:
      return OpenStatus::PermissionDenied;
    default:
      return OpenStatus::Failed;
  }
}

OpenStatus statusOfMode(mode_t mode) {
  if (S_ISREG(mode)) return OpenStatus::Opened;
  return S_ISDIR(mode) ? OpenStatus::Directory : OpenStatus::NotRegular;
}

}  // namespace

RegularFile openRegularFile(const std::string& utf8Path) {
  RegularFile result;
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.status = statusOfError(errno);
    return result;
  }
  struct stat info {};
  // Asking the descriptor rather than the path keeps type and size those of the file actually
  // opened, even if the path is replaced meanwhile.
  result.status = fstat(fd, &info) == 0 ? statusOfMode(info.st_mode) : OpenStatus::Failed;
  const int flags = fcntl(fd, F_GETFL);
  // The flag was wanted for the open alone; clearing it gives the stream ordinary reads.
  if (result.status == OpenStatus::Opened && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    result.status = OpenStatus::Failed;
  }
  if (result.status == OpenStatus::Opened) result.file = fdopen(fd, "rb");
  // Until fdopen succeeds the descriptor is owned here and must be closed; afterwards fclose on
  // the stream closes it.
  if (!result.file) {
    if (result.status == OpenStatus::Opened) result.status = OpenStatus::Failed;
    close(fd);
    return result;
  }
  result.size = static_cast<uint64_t>(info.st_size);
  return result;
}

bool fileVersion(std::FILE* file, FileVersion& version) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) return false;
  version.device = static_cast<uint64_t>(info.st_dev);
  version.number = static_cast<uint64_t>(info.st_ino);
  version.size = static_cast<uint64_t>(info.st_size);
  version.written = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

int seekFile(std::FILE* file, int64_t offset, int whence) { return fseeko(file, static_cast<off_t>(offset), whence); }

int64_t tellFile(std::FILE* file) { return static_cast<int64_t>(ftello(file)); }

}  // namespace platform
