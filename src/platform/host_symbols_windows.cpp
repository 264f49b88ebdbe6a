#include <windows.h>

#include <initializer_list>

#include "platform/host_symbols.h"

namespace platform {

// The host's executable first (node.exe, electron.exe), then a node.dll it
// has already loaded; nothing is loaded for the look-up.
void* hostSymbol(const char* name) {
  for (HMODULE module : {GetModuleHandleW(nullptr), GetModuleHandleW(L"node.dll")}) {
    if (!module) continue;
    if (FARPROC address = GetProcAddress(module, name)) return reinterpret_cast<void*>(address);
  }
  return nullptr;
}

}  // namespace platform
