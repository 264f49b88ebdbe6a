/*
 * Converts UTF-8 paths to UTF-16 for the wide file functions and turns failures into OpenStatus
 * values. openRegularFile opens first and looks for the reason only when that fails; a stream that
 * does open must still prove to be a regular file before its size is reported.
 */
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "platform/file_paths.h"

namespace platform {

std::wstring widePath(const std::string& utf8Path) {
  const int size = static_cast<int>(utf8Path.size());
  // This call only measures. The byte count is passed explicitly, so no terminator is included:
  // the two bytes of "é" give 1. An empty path or invalid UTF-8 gives 0.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.data(), size, wide.data(), length);
  return wide;
}

std::FILE* openForReading(const std::string& utf8Path) {
  // As for fopen, the name ends at its first NUL.
  const std::wstring wide = widePath(utf8Path.c_str());
  return wide.empty() ? nullptr : _wfopen(wide.c_str(), L"rb");
}

RegularFile openRegularFile(const std::string& utf8Path) {
  RegularFile result;
  result.file = openForReading(utf8Path);
  if (!result.file) {
    const std::wstring wide = widePath(utf8Path.c_str());
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    // Tested before errno, since opening a directory fails with EACCES and would otherwise pass
    // for a permission problem.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      result.status = OpenStatus::Directory;
    } else if (errno == ENOENT || wide.empty()) {
      // An invalid path lands here whatever errno holds, because it never reached _wfopen.
      result.status = OpenStatus::Missing;
    } else {
      result.status = errno == EACCES ? OpenStatus::PermissionDenied : OpenStatus::Failed;
    }
    return result;
  }
  struct _stat64 info {};
  if (_fstat64(_fileno(result.file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(result.file);
    result.file = nullptr;
    result.status = OpenStatus::NotRegular;
    return result;
  }
  result.size = static_cast<uint64_t>(info.st_size);
  result.status = OpenStatus::Opened;
  return result;
}

bool fileVersion(std::FILE* file, FileVersion& version) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION identity{};
  FILE_BASIC_INFO times{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &identity) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
    return false;
  }
  version.device = identity.dwVolumeSerialNumber;
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32; high 1
  // and low 5 give 4294967301.
  version.number = uint64_t(identity.nFileIndexHigh) << 32 | identity.nFileIndexLow;
  version.size = uint64_t(identity.nFileSizeHigh) << 32 | identity.nFileSizeLow;
  version.written = times.LastWriteTime.QuadPart;
  return true;
}

int seekFile(std::FILE* file, int64_t offset, int whence) { return _fseeki64(file, offset, whence); }

int64_t tellFile(std::FILE* file) { return _ftelli64(file); }

}  // namespace platform
