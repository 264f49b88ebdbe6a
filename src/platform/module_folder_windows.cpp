/*
 * Finds the module from this function's own address, reads its full path as UTF-16, drops the file
 * name and converts the rest to UTF-8.
 */
#include <windows.h>

#include <vector>

#include "platform/module_folder.h"

namespace platform {

std::string moduleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&moduleFolder), &self)) {
    return {};
  }
  std::vector<wchar_t> wide(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return {};
    // A result that fills the buffer means the path was cut off, so the buffer doubles (260, then
    // 520) and the call is repeated.
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    wide.resize(wide.size() * 2);
  }
  while (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide.pop_back();
  if (!wide.empty()) wide.pop_back();
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace platform
