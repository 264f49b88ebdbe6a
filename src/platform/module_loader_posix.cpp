// POSIX stand-in for the Windows module loader.
//
// "node.exe", "electron.exe" and "nw.exe" are executables: they match the main
// program when its file is named node, electron or nw. "node.dll" is the shared
// Node library: libnode.so with any version suffix, loaded (when it is not
// yet) from the absolute folders of the loader's search only.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/module_loader.h"

namespace platform {
namespace {

link_map* thisModule() {
  Dl_info info{};
  link_map* map = nullptr;
  dladdr1(reinterpret_cast<const void*>(&thisModule), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP);
  return map;
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string mainProgramName() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = '\0';
  return baseName(buffer);
}

bool isLibnodeName(const std::string& name) {
  static const char prefix[] = "libnode.so";
  const size_t len = sizeof prefix - 1;
  return name.compare(0, len, prefix) == 0 && (name.size() == len || name[len] == '.');
}

std::string loadedLibnodePath() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name && isLibnodeName(baseName(info->dlpi_name))) {
          *static_cast<std::string*>(data) = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

struct AddressQuery {
  const link_map* module;
  uintptr_t address;
  bool inside;
};

// Whether `address` lies in one of the loaded segments of `module`. Cheaper
// than asking dladdr for the owner, which scans the owner's whole symbol
// table on every call (tens of milliseconds in all for the Node executable).
bool moduleContains(const link_map* module, const void* address) {
  AddressQuery query{module, reinterpret_cast<uintptr_t>(address), false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* q = static_cast<AddressQuery*>(data);
        if (info->dlpi_addr != q->module->l_addr || std::strcmp(info->dlpi_name, q->module->l_name) != 0) return 0;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && q->address >= start && q->address - start < segment.p_memsz) {
            q->inside = true;
          }
        }
        return 1;
      },
      &query);
  return query.inside;
}

// The folders the loader searches for a library this module loads by name
// (LD_LIBRARY_PATH, the run path, the system's folders), in its order, the
// absolute ones only: an empty or relative element (LD_LIBRARY_PATH=":" or
// "lib") names a folder under the current directory, which may be anyone's.
std::vector<std::string> absoluteSearchFolders() {
  std::vector<std::string> folders;
  // This module's own list, or the main program's when this module is part
  // of it (the main program is not found under its file's name).
  Dl_info info{};
  void* self = nullptr;
  if (dladdr(reinterpret_cast<const void*>(&absoluteSearchFolders), &info) && info.dli_fname) {
    self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }
  if (!self) self = dlopen(nullptr, RTLD_LAZY);
  if (!self) return folders;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<unsigned char> buffer(size.dls_size);
    auto* list = reinterpret_cast<Dl_serinfo*>(buffer.data());
    list->dls_size = size.dls_size;
    list->dls_cnt = size.dls_cnt;
    if (dlinfo(self, RTLD_DI_SERINFO, list) == 0) {
      for (unsigned int i = 0; i < list->dls_cnt; ++i) {
        const char* folder = list->dls_serpath[i].dls_name;
        if (folder && folder[0] == '/') folders.emplace_back(folder);
      }
    }
  }
  dlclose(self);
  return folders;
}

// The first libnode.so in those folders, loaded; null when there is none.
void* loadLibnode() {
  for (const std::string& folder : absoluteSearchFolders()) {
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + "libnode.so";
    if (access(path.c_str(), F_OK) != 0) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return nullptr;
}

const char* executableFor(const char* windowsName) {
  if (std::strcmp(windowsName, "node.exe") == 0) return "node";
  if (std::strcmp(windowsName, "electron.exe") == 0) return "electron";
  if (std::strcmp(windowsName, "nw.exe") == 0) return "nw";
  return nullptr;
}

}  // namespace

LoadedModule LoadedModule::mainProgram() {
  // dlopen(NULL) is the global scope; exportedFunction() keeps only what the
  // main program itself defines.
  return LoadedModule(dlopen(nullptr, RTLD_LAZY), true);
}

LoadedModule LoadedModule::alreadyLoaded(const char* windowsName) {
  if (const char* exe = executableFor(windowsName)) {
    return mainProgramName() == exe ? mainProgram() : LoadedModule(nullptr, false);
  }
  if (std::strcmp(windowsName, "node.dll") == 0) {
    std::string path = loadedLibnodePath();
    if (path.empty()) return LoadedModule(nullptr, false);
    // RTLD_NOLOAD only finds the loaded object; the reference it adds is
    // dropped again by the destructor.
    return LoadedModule(dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD), true);
  }
  return LoadedModule(nullptr, false);
}

LoadedModule LoadedModule::load(const char* windowsName) {
  if (std::strcmp(windowsName, "node.dll") != 0) return LoadedModule(nullptr, false);
  // Kept loaded for the life of the process, like LoadLibraryA without FreeLibrary.
  return LoadedModule(loadLibnode(), false);
}

LoadedModule LoadedModule::open(const std::string& path, bool keep) {
  // The run path of the libraries beside the module ($ORIGIN) finds their
  // dependencies. A library that is only asked something and unloaded again
  // binds its functions as it calls them, not all at once.
  return LoadedModule(dlopen(path.c_str(), (keep ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL), !keep);
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : handle_(other.handle_), ownsReference_(other.ownsReference_) {
  other.handle_ = nullptr;
}

LoadedModule::~LoadedModule() {
  if (handle_ && ownsReference_) dlclose(handle_);
}

HostFunction LoadedModule::exportedFunction(const char* name) const {
  if (!handle_) return nullptr;
  void* address = dlsym(handle_, name);
  if (!address) return nullptr;
  // dlsym also searches the module's dependencies (for the main program, the
  // whole global scope): keep only what the module itself defines, and never
  // an address of our own.
  link_map* module = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &module) != 0) return nullptr;
  if (module == thisModule() || !moduleContains(module, address)) return nullptr;
  return reinterpret_cast<HostFunction>(address);
}

}  // namespace platform
