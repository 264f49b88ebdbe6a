#include "utils/vad_params.h"

#include "utils/js_values.h"
#include "utils/option_walk.h"

namespace whisper_utils {
namespace {

using Setter = void (*)(whisper_vad_params&, Napi::Number);

struct VadOption {
  const char* key;
  Setter set;
};

const VadOption kVadOptions[] = {
    {"threshold", [](whisper_vad_params& p, Napi::Number v) { p.threshold = v.FloatValue(); }},
    {"minSpeechDurationMs", [](whisper_vad_params& p, Napi::Number v) { p.min_speech_duration_ms = v.Int32Value(); }},
    {"minSilenceDurationMs", [](whisper_vad_params& p, Napi::Number v) { p.min_silence_duration_ms = v.Int32Value(); }},
    {"maxSpeechDurationS", [](whisper_vad_params& p, Napi::Number v) { p.max_speech_duration_s = v.FloatValue(); }},
    {"speechPadMs", [](whisper_vad_params& p, Napi::Number v) { p.speech_pad_ms = v.Int32Value(); }},
    {"samplesOverlap", [](whisper_vad_params& p, Napi::Number v) { p.samples_overlap = v.FloatValue(); }},
};

const VadOption* findVadOption(const std::string& key) {
  for (const VadOption& option : kVadOptions) {
    if (key == option.key) return &option;
  }
  return nullptr;
}

}  // namespace

whisper_vad_params createVadParamsFromOptions(Napi::Object options) {
  whisper_vad_params params = whisper_vad_default_params();
  walkOptions(options, [&](const std::string& key, Napi::Value value) {
    const VadOption* option = findVadOption(key);
    if (option && typeOf(value) == napi_number) option->set(params, value.As<Napi::Number>());
  });
  return params;
}

}  // namespace whisper_utils
