// The Windows module loader behind host discovery.
#include <windows.h>

#include "platform/file_paths.h"
#include "platform/module_loader.h"

namespace platform {
namespace {

HMODULE moduleContaining(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return nullptr;
  return module;
}

HMODULE thisModule() { return moduleContaining(reinterpret_cast<const void*>(&thisModule)); }

}  // namespace

// GetModuleHandleA takes no reference, so these handles are never released;
// only open() may hand out one that is.
LoadedModule LoadedModule::mainProgram() { return LoadedModule(GetModuleHandleA(nullptr), false); }

LoadedModule LoadedModule::alreadyLoaded(const char* windowsName) {
  return LoadedModule(GetModuleHandleA(windowsName), false);
}

// Kept loaded for the life of the process: no FreeLibrary.
LoadedModule LoadedModule::load(const char* windowsName) { return LoadedModule(LoadLibraryA(windowsName), false); }

LoadedModule LoadedModule::open(const std::string& path, bool keep) {
  const std::wstring wide = widePath(path);
  if (wide.empty()) return LoadedModule(nullptr, false);
  // No error box for a library that does not load. Its dependencies are
  // looked for in its own folder and the system folder only, never in the
  // current directory or on PATH.
  DWORD previous = 0;
  SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &previous);
  HMODULE module =
      LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetThreadErrorMode(previous, nullptr);
  return LoadedModule(module, !keep);
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : handle_(other.handle_), ownsReference_(other.ownsReference_) {
  other.handle_ = nullptr;
}

LoadedModule::~LoadedModule() {
  if (handle_ && ownsReference_) FreeLibrary(static_cast<HMODULE>(handle_));
}

HostFunction LoadedModule::exportedFunction(const char* name) const {
  if (!handle_) return nullptr;
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (!address) return nullptr;
  // Our own file under a host's name (or forwarding to us) would make every
  // entry call itself.
  if (moduleContaining(reinterpret_cast<const void*>(address)) == thisModule()) return nullptr;
  return reinterpret_cast<HostFunction>(address);
}

}  // namespace platform
