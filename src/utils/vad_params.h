#pragma once
#include <napi.h>
#include <whisper.h>

namespace whisper_utils {

// The library's detection defaults, changed by the numeric options
// "threshold", "minSpeechDurationMs", "minSilenceDurationMs",
// "maxSpeechDurationS", "speechPadMs" and "samplesOverlap". Other keys and
// values that are not numbers are ignored; no range is checked.
whisper_vad_params createVadParamsFromOptions(Napi::Object options);

}  // namespace whisper_utils
