#include "model/backends.h"

#ifdef GGML_BACKEND_DL
#include <ggml-backend.h>

#include <mutex>
#include <string>

#include "platform/module_folder.h"
#endif

namespace whisper_utils {

void loadBackendsOnce() {
#ifdef GGML_BACKEND_DL
  static std::once_flag once;
  std::call_once(once, [] {
    // Only the module's folder: ggml's default search (the executable's
    // folder and the current directory) would miss the module's libraries
    // and could pick up unrelated ones.
    const std::string folder = platform::moduleFolder();
    if (!folder.empty()) ggml_backend_load_all_from_path(folder.c_str());
  });
#endif
}

}  // namespace whisper_utils
