#pragma once
// File names arrive from JavaScript as UTF-8. POSIX file functions take them
// as they are; Windows' narrow ones would read them in the ANSI code page, so
// there they go to the wide functions as UTF-16.
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// The file opened for binary reading, or null.
std::FILE* openForReading(const std::string& utf8Path);

enum class OpenStatus { Opened, Missing, Directory, NotRegular, PermissionDenied, Failed };

// A regular file opened for binary reading, with its size; `file` is null
// and `status` says why for anything else. Opening never blocks: a FIFO or a
// device is reported as NotRegular without waiting for it.
struct RegularFile {
  std::FILE* file = nullptr;
  uint64_t size = 0;
  OpenStatus status = OpenStatus::Failed;
};
RegularFile openRegularFile(const std::string& utf8Path);

// What says whether an open file's contents changed: its identity (device
// and file number), size and the time of its last write. (Not the change
// time: a new hard link or a chmod sets it too.)
struct FileVersion {
  uint64_t device = 0;
  uint64_t number = 0;
  uint64_t size = 0;
  int64_t written = 0;  // in the system's units (nanoseconds, or 100 ns on Windows)
  bool operator==(const FileVersion& other) const {
    return device == other.device && number == other.number && size == other.size && written == other.written;
  }
};
// False when the system cannot say.
bool fileVersion(std::FILE* file, FileVersion& version);

// fseek and ftell with 64-bit offsets.
int seekFile(std::FILE* file, int64_t offset, int whence);
int64_t tellFile(std::FILE* file);

#ifdef _WIN32
// The UTF-16 form of a UTF-8 path; empty when the path is not valid UTF-8,
// so that it names no file.
std::wstring widePath(const std::string& utf8Path);
#endif

}  // namespace platform
