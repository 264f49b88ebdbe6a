/*
 * Builds voice detection parameters from an options object: the library's defaults come first, and
 * each matching rule then overwrites one field.
 */
#include "utils/vad_params.h"

#include "utils/js_values.h"
#include "utils/option_walk.h"

namespace whisper_utils {
namespace {

// As does not convert the value, so both helpers rely on applyOptions having checked for
// napi_number.
float floatOf(Napi::Value value) { return value.As<Napi::Number>().FloatValue(); }
// The fraction is dropped: 250.9 becomes 250.
int32_t int32Of(Napi::Value value) { return value.As<Napi::Number>().Int32Value(); }

const OptionTable<whisper_vad_params>& optionRules() {
  using P = whisper_vad_params;
  using V = Napi::Value;
  // Built on the first call and shared by later ones. The lambdas capture nothing, so they convert
  // to the plain function pointers OptionRule holds.
  static const OptionTable<whisper_vad_params> rules = {
      {"threshold", {napi_number, [](P& p, V v) { p.threshold = floatOf(v); }}},
      {"minSpeechDurationMs", {napi_number, [](P& p, V v) { p.min_speech_duration_ms = int32Of(v); }}},
      {"minSilenceDurationMs", {napi_number, [](P& p, V v) { p.min_silence_duration_ms = int32Of(v); }}},
      {"maxSpeechDurationS", {napi_number, [](P& p, V v) { p.max_speech_duration_s = floatOf(v); }}},
      {"speechPadMs", {napi_number, [](P& p, V v) { p.speech_pad_ms = int32Of(v); }}},
      {"samplesOverlap", {napi_number, [](P& p, V v) { p.samples_overlap = floatOf(v); }}},
  };
  return rules;
}

}  // namespace

whisper_vad_params createVadParamsFromOptions(Napi::Object options) {
  whisper_vad_params params = whisper_vad_default_params();
  applyOptions(options, optionRules(), params);
  return params;
}

}  // namespace whisper_utils
