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

// fseek and ftell with 64-bit offsets.
int seekFile(std::FILE* file, int64_t offset, int whence);
int64_t tellFile(std::FILE* file);

#ifdef _WIN32
// The UTF-16 form of a UTF-8 path; empty when the path is not valid UTF-8,
// so that it names no file.
std::wstring widePath(const std::string& utf8Path);
#endif

}  // namespace platform
