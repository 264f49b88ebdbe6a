#include "utils/full_params.h"

#include <algorithm>
#include <utility>

#include "errors/module_error.h"
#include "platform/processor_count.h"
#include "utils/js_values.h"
#include "utils/option_walk.h"
#include "utils/vad_params.h"

namespace whisper_utils {

namespace {

// The library's greedy defaults, its thread count (up to 4 of the processors
// the system has) lowered to the processors this process may run on: ggml's
// threads spin while they wait for each other, so threads past those
// processors (under taskset, or a container's CPU quota) slow every decode
// down many times over.
whisper_full_params defaultParams() {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = std::min(params.n_threads, platform::usableProcessorCount());
  return params;
}

}  // namespace

FullParams::FullParams() : params_(defaultParams()) {}

FullParams::FullParams(const FullParams& other)
    : params_(other.params_), language_(other.language_), prompt_(other.prompt_), vadModelPath_(other.vadModelPath_) {
  repoint();
}

FullParams::FullParams(FullParams&& other) noexcept
    : params_(other.params_),
      language_(std::move(other.language_)),
      prompt_(std::move(other.prompt_)),
      vadModelPath_(std::move(other.vadModelPath_)) {
  repoint();
}

FullParams& FullParams::operator=(const FullParams& other) {
  if (this != &other) {
    params_ = other.params_;
    language_ = other.language_;
    prompt_ = other.prompt_;
    vadModelPath_ = other.vadModelPath_;
    repoint();
  }
  return *this;
}

FullParams& FullParams::operator=(FullParams&& other) noexcept {
  params_ = other.params_;
  language_ = std::move(other.language_);
  prompt_ = std::move(other.prompt_);
  vadModelPath_ = std::move(other.vadModelPath_);
  repoint();
  return *this;
}

void FullParams::setLanguage(std::string language) {
  language_ = std::move(language);
  repoint();
}

void FullParams::setPrompt(std::string prompt) {
  prompt_ = std::move(prompt);
  repoint();
}

void FullParams::setVadModelPath(std::string path) { vadModelPath_ = std::move(path); }

const std::string& FullParams::vadModelPath() const { return vadModelPath_; }

void FullParams::repoint() {
  if (language_) params_.language = language_->c_str();
  if (prompt_) params_.initial_prompt = prompt_->c_str();
}

namespace {

int32_t int32Of(Napi::Value value) { return value.As<Napi::Number>().Int32Value(); }
float floatOf(Napi::Value value) { return static_cast<float>(value.As<Napi::Number>().DoubleValue()); }
bool boolOf(Napi::Value value) { return value.As<Napi::Boolean>().Value(); }
std::string textOf(Napi::Value value) { return value.As<Napi::String>().Utf8Value(); }

void applyVadOptions(FullParams& params, Napi::Object vad) {
  params.fields().vad_params = createVadParamsFromOptions(vad);
  // Absent, it leaves the decode as it is; given, it must name a file.
  const Napi::Value modelPath = vad.Get("modelPath");
  if (modelPath.IsUndefined()) return;
  const std::string path = getString(modelPath, "");
  if (path.empty()) {
    throw ModuleError({"The vad option's modelPath must name the VAD model file (a non-empty string)",
                       error_code::kInvalidArgType, ""});
  }
  params.setVadModelPath(path);
}

const OptionTable<FullParams>& optionRules() {
  using P = FullParams;
  using V = Napi::Value;
  static const OptionTable<FullParams> rules = {
      {"language", {napi_string, [](P& p, V v) { p.setLanguage(textOf(v)); }}},
      {"translate", {napi_boolean, [](P& p, V v) { p.fields().translate = boolOf(v); }}},
      {"maxThreads", {napi_number, [](P& p, V v) { p.fields().n_threads = int32Of(v); }}},
      {"maxContext", {napi_number, [](P& p, V v) { p.fields().n_max_text_ctx = int32Of(v); }}},
      {"maxLen", {napi_number, [](P& p, V v) { p.fields().max_len = int32Of(v); }}},
      {"tokenTimestamps", {napi_boolean, [](P& p, V v) { p.fields().token_timestamps = boolOf(v); }}},
      {"tdrzEnable", {napi_boolean, [](P& p, V v) { p.fields().tdrz_enable = boolOf(v); }}},
      {"wordThold", {napi_number, [](P& p, V v) { p.fields().thold_pt = floatOf(v); }}},
      {"offset", {napi_number, [](P& p, V v) { p.fields().offset_ms = int32Of(v); }}},
      {"duration", {napi_number, [](P& p, V v) { p.fields().duration_ms = int32Of(v); }}},
      {"temperature", {napi_number, [](P& p, V v) { p.fields().temperature = floatOf(v); }}},
      {"temperatureInc", {napi_number, [](P& p, V v) { p.fields().temperature_inc = floatOf(v); }}},
      {"beamSize", {napi_number, [](P& p, V v) { p.fields().beam_search.beam_size = int32Of(v); }}},
      {"bestOf", {napi_number, [](P& p, V v) { p.fields().greedy.best_of = int32Of(v); }}},
      {"prompt", {napi_string, [](P& p, V v) { p.setPrompt(textOf(v)); }}},
      {"vad", {napi_object, [](P& p, V v) { applyVadOptions(p, v.As<Napi::Object>()); }}},
  };
  return rules;
}

}  // namespace

FullParams createFullParamsFromOptions(Napi::Object options) {
  FullParams params;
  applyOptions(options, optionRules(), params);
  return params;
}

int32_t getNProcessorsFromOptions(Napi::Object options) {
  Napi::Value value = options.Get("nProcessors");
  if (value.IsEmpty() || typeOf(value) != napi_number) return 1;
  return int32Of(value);
}

}  // namespace whisper_utils
