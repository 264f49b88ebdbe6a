#pragma once
// The few calls into the operating system's module loader that host discovery
// and ggml's backend libraries need. Windows uses GetModuleHandleA /
// LoadLibrary / GetProcAddress; the POSIX stand-in maps the Windows host names
// onto their POSIX forms.
#include <string>

namespace platform {

using HostFunction = void (*)();

// A module of the process, looked up for the duration of one discovery walk.
class LoadedModule {
 public:
  // The process's main executable (candidate 1).
  static LoadedModule mainProgram();
  // A module that is already loaded, by its Windows name ("node.exe",
  // "node.dll", "electron.exe", "nw.exe"). Never loads anything and keeps no
  // reference once the LoadedModule is gone.
  static LoadedModule alreadyLoaded(const char* windowsName);
  // Loads a library with the system's normal search ("node.dll"). A loaded
  // library is never unloaded.
  static LoadedModule load(const char* windowsName);
  // Loads the library at a full path (UTF-8), its own dependencies looked
  // for beside it (on Windows beside it and in the system folder only). With
  // `keep` it stays loaded for the life of the process; otherwise the
  // LoadedModule unloads it again when it goes.
  static LoadedModule open(const std::string& path, bool keep);

  LoadedModule(LoadedModule&& other) noexcept;
  LoadedModule& operator=(LoadedModule&&) = delete;
  LoadedModule(const LoadedModule&) = delete;
  ~LoadedModule();

  explicit operator bool() const { return handle_ != nullptr; }

  // The address this module itself exports under `name`, or null. Never an
  // address inside the calling module (that would be our own forwarding entry).
  HostFunction exportedFunction(const char* name) const;

 private:
  LoadedModule(void* handle, bool ownsReference) : handle_(handle), ownsReference_(ownsReference) {}
  void* handle_;
  bool ownsReference_;
};

}  // namespace platform
