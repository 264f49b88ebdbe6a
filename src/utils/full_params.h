#pragma once
#include <napi.h>
#include <whisper.h>

#include <cstdint>
#include <optional>
#include <string>

namespace whisper_utils {

// whisper_full_params together with the language and prompt texts its
// character pointers refer to, and the VAD model of a speech-only decode. Copies and moves re-point those fields at the
// new owner's texts, so the record stays valid wherever it is kept.
class FullParams {
 public:
  FullParams();
  FullParams(const FullParams& other);
  FullParams(FullParams&& other) noexcept;
  FullParams& operator=(const FullParams& other);
  FullParams& operator=(FullParams&& other) noexcept;

  whisper_full_params& fields() { return params_; }
  const whisper_full_params& fields() const { return params_; }

  void setLanguage(std::string language);
  void setPrompt(std::string prompt);
  // Makes the decode speech-only, with this VAD model; the detection options
  // are kept in fields().vad_params (the library's own VAD stays off).
  void setVadModelPath(std::string path);
  // The VAD model path, empty while speech-only decoding is off.
  const std::string& vadModelPath() const;

 private:
  void repoint();

  whisper_full_params params_;
  std::optional<std::string> language_;
  std::optional<std::string> prompt_;
  std::string vadModelPath_;
};

// The library's greedy defaults with the recognised transcription options
// applied (exact key match, type-gated, values passed on unchanged). "vad"
// is an object: a non-empty string "modelPath" makes the decode speech-only,
// with the detection options (vad_params.h) read from the same object; any
// other "modelPath" but undefined throws a ModuleError (ERR_INVALID_ARG_TYPE).
// Throws the host's error when an option cannot be read.
FullParams createFullParamsFromOptions(Napi::Object options);

// "nProcessors" as a 32-bit integer; 1 when absent or not a number.
int32_t getNProcessorsFromOptions(Napi::Object options);

}  // namespace whisper_utils
