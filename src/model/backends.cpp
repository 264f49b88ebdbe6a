#include "model/backends.h"

#include <ggml-backend.h>

#include <cstdlib>

#ifdef GGML_BACKEND_DL
#include <ggml-backend-impl.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "log/log_sink.h"
#include "platform/module_folder.h"
#include "platform/module_loader.h"
#elif defined(GGML_USE_VULKAN)
#include <ggml-vulkan.h>
#endif

namespace whisper_utils {
namespace {

std::shared_mutex& deviceListMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// Adds a backend to ggml's registry, never while a model load reads the list.
void addToRegistry(ggml_backend_reg_t backend) {
  std::unique_lock<std::shared_mutex> writing(deviceListMutex());
  ggml_backend_register(backend);
}

#ifdef GGML_BACKEND_DL
#ifdef _WIN32
constexpr char kLibraryPrefix[] = "ggml-";
constexpr char kLibraryExtension[] = ".dll";
#else
constexpr char kLibraryPrefix[] = "libggml-";
constexpr char kLibraryExtension[] = ".so";
#endif

// A backend library's entry points (ggml's GGML_BACKEND_DL interface).
using ScoreFunction = int (*)();
using InitFunction = ggml_backend_reg_t (*)();

// Registers the backend of the library at `path`, which then stays loaded
// for the life of the process, and logs it as ggml's own loading does.
// Nothing when it cannot be loaded, its backend finds nothing to run on (no
// Vulkan driver, say) or it was built for another version of ggml's backend
// interface (which ggml's own loading refuses too: its calls would not match).
void registerBackendLibrary(const std::string& path) {
  platform::LoadedModule library = platform::LoadedModule::open(path, /*keep=*/true);
  auto init = reinterpret_cast<InitFunction>(library.exportedFunction("ggml_backend_init"));
  ggml_backend_reg_t backend = init ? init() : nullptr;
  if (!backend) return;
  if (backend->api_version != GGML_BACKEND_API_VERSION) {
    writeModuleLogLine("error", "load_backend: failed to initialize backend from " + path +
                                    ": incompatible API version (backend: " + std::to_string(backend->api_version) +
                                    ", current: " + std::to_string(GGML_BACKEND_API_VERSION) + ")\n");
    return;
  }
  addToRegistry(backend);
  writeModuleLogLine(
      "info", std::string("load_backend: loaded ") + ggml_backend_reg_name(backend) + " backend from " + path + "\n");
}

// The CPU variant ("<prefix>cpu-<level><extension>") in `folder` that scores
// highest on this processor, as ggml's own search would choose it; empty when
// none runs here. Each candidate is loaded to ask it, then unloaded again.
std::string bestCpuVariant(const std::string& folder) {
  const std::string prefix = std::string(kLibraryPrefix) + "cpu-";
  std::string best;
  int bestScore = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(std::filesystem::u8path(folder), error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& file = it->path();
    const std::string name = file.filename().u8string();
    if (name.rfind(prefix, 0) != 0 || file.extension().u8string() != kLibraryExtension) continue;
    const std::string path = file.u8string();
    platform::LoadedModule candidate = platform::LoadedModule::open(path, /*keep=*/false);
    auto score = reinterpret_cast<ScoreFunction>(candidate.exportedFunction("ggml_backend_score"));
    const int s = score ? score() : 0;
    if (s > bestScore) {
      bestScore = s;
      best = path;
    }
  }
  return best;
}

std::string libraryInModuleFolder(const char* backend) {
  const std::string folder = platform::moduleFolder();
  if (folder.empty()) return {};
  return (std::filesystem::u8path(folder) /
          std::filesystem::u8path(std::string(kLibraryPrefix) + backend + kLibraryExtension))
      .u8string();
}
#endif

}  // namespace

bool loadBackendsOnce() {
#ifdef GGML_BACKEND_DL
  static std::once_flag once;
  std::call_once(once, [] {
    // Only the module's folder: ggml's default search (the executable's
    // folder and the current directory) would miss the module's libraries
    // and could pick up unrelated ones.
    const std::string folder = platform::moduleFolder();
    if (folder.empty()) return;
    const std::string cpu = bestCpuVariant(folder);
    if (!cpu.empty()) registerBackendLibrary(cpu);
  });
#endif
  auto reading = readingDeviceList();
  return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr;
}

void registerGpuBackends() {
#if defined(GGML_BACKEND_DL) || defined(GGML_USE_VULKAN)
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("GGML_DISABLE_VULKAN")) return;
#ifdef GGML_BACKEND_DL
    // A build without the GPU backend's library has nothing to open.
    const std::string vulkan = libraryInModuleFolder("vulkan");
    if (!vulkan.empty()) registerBackendLibrary(vulkan);
#else
    if (ggml_backend_reg_t vulkan = ggml_backend_vk_reg()) addToRegistry(vulkan);
#endif
  });
#endif
}

std::shared_lock<std::shared_mutex> readingDeviceList() {
  return std::shared_lock<std::shared_mutex>(deviceListMutex());
}

}  // namespace whisper_utils
