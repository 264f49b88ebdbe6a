#include "platform/file_paths.h"

#include <windows.h>

namespace platform {

std::wstring widePath(const std::string& utf8Path) {
  const int size = static_cast<int>(utf8Path.size());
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

}  // namespace platform
