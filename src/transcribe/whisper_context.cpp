#include "transcribe/whisper_context.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "classes/module_classes.h"
#include "errors/js_exception.h"
#include "log/log_bridge.h"
#include "model/context_calls.h"
#include "model/model_init.h"
#include "model/model_load_worker.h"
#include "platform/processor_count.h"
#include "utils/js_values.h"

namespace {

struct ModelOptions {
  std::string path;
  bool useGpu;
  bool useFlashAttn;
  // DTW token times: the alignment heads' preset, WHISPER_AHEADS_NONE without.
  whisper_alignment_heads_preset dtwPreset = WHISPER_AHEADS_NONE;
  int dtwTopMost = 0;
  int32_t parallelJobs = 1;
};

// "parallelJobs" counts only as a number, read with the host's 32-bit
// conversion, from 1 to the processors the process may run on.
int32_t readParallelJobs(Napi::Value value) {
  if (value.IsEmpty() || whisper_utils::typeOf(value) != napi_number) return 1;
  return std::clamp(value.As<Napi::Number>().Int32Value(), 1, platform::usableProcessorCount());
}

// whisper.cpp's alignment-head presets by model name.
const std::vector<std::pair<const char*, whisper_alignment_heads_preset>>& dtwPresets() {
  static const std::vector<std::pair<const char*, whisper_alignment_heads_preset>> presets = {
      {"tiny.en", WHISPER_AHEADS_TINY_EN},     {"tiny", WHISPER_AHEADS_TINY},
      {"base.en", WHISPER_AHEADS_BASE_EN},     {"base", WHISPER_AHEADS_BASE},
      {"small.en", WHISPER_AHEADS_SMALL_EN},   {"small", WHISPER_AHEADS_SMALL},
      {"medium.en", WHISPER_AHEADS_MEDIUM_EN}, {"medium", WHISPER_AHEADS_MEDIUM},
      {"large-v1", WHISPER_AHEADS_LARGE_V1},   {"large-v2", WHISPER_AHEADS_LARGE_V2},
      {"large-v3", WHISPER_AHEADS_LARGE_V3},   {"large-v3-turbo", WHISPER_AHEADS_LARGE_V3_TURBO},
  };
  return presets;
}

// "dtw": a preset's name, or { topMost: n } for the heads of the n top-most
// text layers; undefined (or absent) for none.
void readDtwOption(Napi::Env env, Napi::Value value, ModelOptions& read) {
  using whisper_utils::error_code::kInvalidArgValue;
  const napi_valuetype type = whisper_utils::typeOf(value);
  if (type == napi_undefined) return;
  if (type == napi_string) {
    const std::string name = value.As<Napi::String>().Utf8Value();
    std::string valid;
    for (const auto& [preset, id] : dtwPresets()) {
      if (name == preset) {
        read.dtwPreset = id;
        return;
      }
      valid += std::string(valid.empty() ? "" : ", ") + "\"" + preset + "\"";
    }
    throw whisper_utils::createTypeError(
        env, ("dtw: unknown preset \"" + name + "\"; the presets are " + valid + ", or { topMost: n }").c_str(),
        kInvalidArgValue);
  }
  if (type == napi_object) {
    Napi::Value topMost = value.As<Napi::Object>().Get("topMost");
    const double n = whisper_utils::typeOf(topMost) == napi_number ? topMost.As<Napi::Number>().DoubleValue() : 0;
    if (n >= 1 && n <= 64 && n == static_cast<int>(n)) {
      read.dtwPreset = WHISPER_AHEADS_N_TOP_MOST;
      read.dtwTopMost = static_cast<int>(n);
      return;
    }
    throw whisper_utils::createTypeError(env, "dtw: topMost must be a whole number of text layers, 1 or more",
                                         kInvalidArgValue);
  }
  throw whisper_utils::createTypeError(env, "dtw must be a preset's name or { topMost: n }");
}

// Reads "filePath", "useGpu", "useFlashAttn", "parallelJobs" and "dtw", all
// before the path is tested.
ModelOptions readModelOptions(const Napi::CallbackInfo& info) {
  Napi::Object options = whisper_utils::constructorOptions(info);
  ModelOptions read{whisper_utils::getString(options.Get("filePath"), ""),
                    whisper_utils::getBool(options.Get("useGpu"), true),
                    whisper_utils::getBool(options.Get("useFlashAttn"), false)};
  read.parallelJobs = readParallelJobs(options.Get("parallelJobs"));
  readDtwOption(info.Env(), options.Get("dtw"), read);
  if (read.path.empty()) throw whisper_utils::createTypeError(info.Env(), "Model path is required");
  if (read.dtwPreset != WHISPER_AHEADS_NONE && read.useFlashAttn) {
    throw whisper_utils::createTypeError(info.Env(),
                                         "dtw cannot be used with useFlashAttn (whisper.cpp computes DTW "
                                         "times without flash attention only)",
                                         whisper_utils::error_code::kInvalidArgValue);
  }
  return read;
}

// Null when the file is refused or the library fails; `refusal` then says why.
whisper_context* loadModel(const ModelOptions& options, std::string& refusal) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = options.useGpu;
  params.flash_attn = options.useFlashAttn;
  if (options.dtwPreset != WHISPER_AHEADS_NONE) {
    params.dtw_token_timestamps = true;
    params.dtw_aheads_preset = options.dtwPreset;
    params.dtw_n_top = options.dtwTopMost;
  }
  return whisper_utils::loadWhisperModel(options.path, params, refusal);
}

using Loader = ModelLoadWorker<ModelOptions, whisper_context>;
constexpr Loader::Failure kLoadFailed{"Failed to initialize whisper context", whisper_utils::error_code::kModel};

}  // namespace

// The static methods are functions made beforehand, named after the class.
Napi::Function WhisperContext::DefineClass(Napi::Env env) {
  return ObjectWrap<WhisperContext>::DefineClass(
      env, "WhisperContext",
      {
          StaticValue("toggleNativeLog", Napi::Function::New<&WhisperContext::ToggleNativeLog>(env, "WhisperContext"),
                      napi_static),
          StaticValue("loadModelInfo", Napi::Function::New<&WhisperContext::ModelInfo>(env, "WhisperContext"),
                      napi_static),
          StaticValue("create", Napi::Function::New<&WhisperContext::Create>(env, "WhisperContext"), napi_static),
          InstanceMethod<&WhisperContext::GetModelInfo>("getModelInfo", napi_default),
          InstanceMethod<&WhisperContext::TranscribeFile>("transcribeFile", napi_default),
          InstanceMethod<&WhisperContext::TranscribeFile>("transcribe", napi_default),
          InstanceMethod<&WhisperContext::TranscribeData>("transcribeData", napi_default),
          InstanceMethod<&WhisperContext::AbortTranscribe>("abortTranscribe", napi_default),
          InstanceMethod<&WhisperContext::DetectLanguage>("detectLanguage", napi_default),
          InstanceMethod<&WhisperContext::Release>("release", napi_default),
      });
}

WhisperContext::WhisperContext(const Napi::CallbackInfo& info) : ObjectWrap<WhisperContext>(info) {
  Napi::Env env = info.Env();
  whisper_utils::constructing(env, [&] {
    ModelOptions options;
    whisper_context* ctx = nullptr;
    // Made by create(), the model is loaded and its options read.
    if (!Loader::adopt(options, ctx)) {
      options = readModelOptions(info);
      std::string refusal;  // why a file is refused, for the error's cause
      ctx = loadModel(options, refusal);
      if (!ctx) throw whisper_utils::modelRefusal(env, kLoadFailed.message, kLoadFailed.code, options.path, refusal);
    }
    auto owned = std::make_shared<WhisperSession>(ctx, options.parallelJobs);
    session = owned.get();
    queue = std::make_shared<JobQueue>(env, std::move(owned), options.parallelJobs);
    jobs->attach(queue);
    session->dtw = options.dtwPreset != WHISPER_AHEADS_NONE;

    Napi::Object infoObject = Napi::Object::New(env);
    infoObject.Set("filePath", options.path);
    infoObject.Set("useGpu", options.useGpu);
    infoObject.Set("useFlashAttn", options.useFlashAttn);
    infoObject.Set("parallelJobs", Napi::Number::New(env, options.parallelJobs));
    modelInfo = Napi::Persistent(infoObject);
    // Last: a failed construction leaves the instance unregistered, and its methods refuse it.
    LiveInstances<WhisperContext>::add(this);
  });
}

// The job table outlives the context while jobs or their stop functions
// hold it, so a job can still be stopped through its handle; the queue
// frees the model once its last job has ended.
WhisperContext::~WhisperContext() {
  LiveInstances<WhisperContext>::remove(this);
  // A failed construction made no queue.
  if (queue) queue->close(nullptr);
}

void WhisperContext::ToggleNativeLog(const Napi::CallbackInfo& info) { toggleNativeLog(info); }

Napi::Value WhisperContext::ModelInfo(const Napi::CallbackInfo& info) {
  return whisper_utils::modelInfoOfPath(info, "whisper");
}

Napi::Value WhisperContext::Create(const Napi::CallbackInfo& info) {
  return Loader::start(info.Env(), readModelOptions(info), loadModel, whisper_free, kLoadFailed,
                       [](Napi::Env env) { return ModuleClasses::whisper(env).New({}); });
}

Napi::Value WhisperContext::GetModelInfo(const Napi::CallbackInfo&) { return modelInfo.Value(); }

// Resolves once the model has been freed, off the JavaScript thread, after
// the jobs it stopped have ended.
Napi::Value WhisperContext::Release(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  queue->close(&deferred);
  jobs->abortAll();
  return deferred.Promise();
}
