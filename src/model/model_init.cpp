/*
 * Loads a model in two passes over one open file: a check whose reads are recorded, then the
 * library's load through callbacks that are given that record. The file's version is taken before
 * the first pass and compared after the second. Both public functions set up the backends and pass
 * their own check, init and free functions to loadChecked.
 */
#include "model/model_init.h"

#include "model/backends.h"
#include "model/byte_source.h"
#include "model/checked_model_loader.h"
#include "model/model_file_check.h"
#include "platform/file_paths.h"

namespace whisper_utils {
namespace {

constexpr char kLibraryRefused[] = "was refused by the library (its log says why)";
constexpr char kNoCpuBackend[] = "cannot be run: none of ggml's CPU backend libraries beside the module loads";
constexpr char kChanged[] = "changed while it was loading (written by another program?); load it once it is complete";

// Checks the file and has `init` load it from what was checked; null with
// `reason` set when the file is refused, the library fails, or the file
// changed between its opening and the end of the load.
template <typename Context, typename Check, typename Init, typename Free>
Context* loadChecked(const std::string& path, Check check, Init init, Free release, std::string& reason) {
  FileByteSource file(path);
  reason = file.openFailure();
  if (!reason.empty()) return nullptr;
  platform::FileVersion opened;
  if (!platform::fileVersion(file.rewound(), opened)) {
    reason = "cannot be read";
    return nullptr;
  }
  RecordingByteSource recording(file);
  ModelCheck verdict = check(recording);
  if (!verdict.loadable) {
    // Bytes that differed between reads make the verdict meaningless, so the change is reported
    // instead.
    reason = recording.recorded().differed() ? kChanged : std::move(verdict.reason);
    return nullptr;
  }
  // The check has moved the file position, and the library must begin at the first byte.
  std::FILE* stream = file.rewound();
  if (!stream) {
    reason = "cannot be read";
    return nullptr;
  }
  CheckedModelLoader loader(stream, file.size(), recording.recorded());
  whisper_model_loader callbacks = loader.callbacks();
  Context* ctx = init(&callbacks);
  platform::FileVersion loaded;
  // Evaluated after init returns, while the file is still open. The order matters: loaded is
  // compared just when fileVersion has filled it.
  const bool changed = recording.recorded().differed() || loader.changed() || !platform::fileVersion(stream, loaded) ||
                       !(loaded == opened);
  if (changed) {
    // A change outranks the library's result: a context that was made is freed, and a failed load
    // is reported as a change.
    if (ctx) release(ctx);
    reason = kChanged;
    return nullptr;
  }
  if (!ctx) reason = kLibraryRefused;
  return ctx;
}

}  // namespace

whisper_context* loadWhisperModel(const std::string& path, whisper_context_params params, std::string& reason) {
  if (!loadBackendsOnce()) {
    reason = kNoCpuBackend;
    return nullptr;
  }
  // Must come before readingDeviceList() is held: registration takes the same mutex exclusively,
  // and doing so under the shared lock would deadlock.
  if (params.use_gpu) registerGpuBackends();
  return loadChecked<whisper_context>(
      path, checkWhisperModel,
      [&](whisper_model_loader* loader) {
        // Held until init returns. The lock is shared, so loads can run side by side.
        auto reading = readingDeviceList();
        return whisper_init_with_params(loader, params);
      },
      whisper_free, reason);
}

whisper_vad_context* loadVadModel(const std::string& path, whisper_vad_context_params params, std::string& reason) {
  if (!loadBackendsOnce()) {
    reason = kNoCpuBackend;
    return nullptr;
  }
  return loadChecked<whisper_vad_context>(
      path, checkVadModel,
      [&](whisper_model_loader* loader) {
        auto reading = readingDeviceList();
        return whisper_vad_init_with_params(loader, params);
      },
      whisper_vad_free, reason);
}

}  // namespace whisper_utils
