#pragma once
// Loads the library's models from files named by UTF-8 paths, whatever
// characters the names hold, ggml's backends set up first (model/backends.h):
// the CPU's for every model, the GPU's for a Whisper model that may use one.
#include <whisper.h>

#include <string>

namespace whisper_utils {

// Opens the file once, checks it (model_file_check.h) and hands the library
// that same open file, so what loads is what was checked even when the path
// is renamed or replaced meanwhile; the library reads the headers the check
// read as the check read them (checked_model_loader.h), and a file written
// while it loads (its bytes, size or modification time not what they were when
// it was opened) is refused, never loaded half old and half new. Null when the
// file cannot be opened, the check refuses it, the file changed or the
// library fails to load it; `reason` then holds one short sentence on why
// (as ModelCheck::reason).
whisper_context* loadWhisperModel(const std::string& path, whisper_context_params params, std::string& reason);
whisper_vad_context* loadVadModel(const std::string& path, whisper_vad_context_params params, std::string& reason);

}  // namespace whisper_utils
