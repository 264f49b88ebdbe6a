#include "transcribe/whisper_context.h"

#include <string>
#include <utility>

#include "addon/module_classes.h"
#include "errors/js_exception.h"
#include "log/log_bridge.h"
#include "model/context_calls.h"
#include "model/model_init.h"
#include "model/model_load_worker.h"
#include "utils/js_values.h"

namespace {

struct ModelOptions {
  std::string path;
  bool useGpu;
  bool useFlashAttn;
};

// Reads "filePath", "useGpu" and "useFlashAttn", all three before the path
// is tested.
ModelOptions readModelOptions(const Napi::CallbackInfo& info) {
  Napi::Object options = whisper_utils::constructorOptions(info);
  ModelOptions read{whisper_utils::getString(options.Get("filePath"), ""),
                    whisper_utils::getBool(options.Get("useGpu"), true),
                    whisper_utils::getBool(options.Get("useFlashAttn"), false)};
  if (read.path.empty()) throw whisper_utils::createTypeError(info.Env(), "Model path is required");
  return read;
}

// Null when the file is refused or the library fails; `refusal` then says why.
whisper_context* loadModel(const ModelOptions& options, std::string& refusal) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = options.useGpu;
  params.flash_attn = options.useFlashAttn;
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
    session = std::make_shared<WhisperSession>(ctx);

    Napi::Object infoObject = Napi::Object::New(env);
    infoObject.Set("filePath", options.path);
    infoObject.Set("useGpu", options.useGpu);
    infoObject.Set("useFlashAttn", options.useFlashAttn);
    modelInfo = Napi::Persistent(infoObject);
    // Last: a failed construction leaves the instance unregistered, and its methods refuse it.
    LiveInstances<WhisperContext>::add(this);
  });
}

WhisperContext::~WhisperContext() {
  LiveInstances<WhisperContext>::remove(this);
  // The job table outlives the context while jobs or their stop functions
  // hold it, so a job can still be stopped through its handle.
  session.reset();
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

Napi::Value WhisperContext::Release(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  jobs->abortAll();
  session.reset();
  deferred.Resolve(info.Env().Undefined());
  return deferred.Promise();
}
