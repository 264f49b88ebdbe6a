#include "transcribe/whisper_context.h"

#include "addon/log_bridge.h"
#include "utils/context_calls.h"
#include "utils/js_exception.h"
#include "utils/js_values.h"
#include "utils/model_init.h"

// The static methods are functions made beforehand, named after the class.
Napi::Function WhisperContext::DefineClass(Napi::Env env) {
  return ObjectWrap<WhisperContext>::DefineClass(
      env, "WhisperContext",
      {
          StaticValue("toggleNativeLog",
                      Napi::Function::New<&WhisperContext::ToggleNativeLog>(env, "WhisperContext"), napi_static),
          StaticValue("loadModelInfo",
                      Napi::Function::New<&WhisperContext::ModelInfo>(env, "WhisperContext"), napi_static),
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
  Napi::Object options = whisper_utils::constructorOptions(info);
  std::string path = whisper_utils::getString(options.Get("filePath"), "");
  bool useGpu = whisper_utils::getBool(options.Get("useGpu"), true);
  bool useFlashAttn = whisper_utils::getBool(options.Get("useFlashAttn"), false);
  if (path.empty()) throw whisper_utils::createTypeError(env, "Model path is required");

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = useGpu;
  params.flash_attn = useFlashAttn;
  std::string refusal;  // why a file is refused, for the error's cause
  whisper_context* ctx = whisper_utils::loadWhisperModel(path, params, refusal);
  if (!ctx) {
    throw whisper_utils::modelRefusal(env, "Failed to initialize whisper context", whisper_utils::error_code::kModel,
                                      path, refusal);
  }
  session = std::make_shared<WhisperSession>(path, ctx);

  Napi::Object infoObject = Napi::Object::New(env);
  infoObject.Set("filePath", path);
  infoObject.Set("useGpu", useGpu);
  infoObject.Set("useFlashAttn", useFlashAttn);
  modelInfo = Napi::Persistent(infoObject);
  // Last: a constructor that throws never registers (its destructor does not run).
  LiveInstances<WhisperContext>::add(this);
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

Napi::Value WhisperContext::GetModelInfo(const Napi::CallbackInfo&) { return modelInfo.Value(); }

Napi::Value WhisperContext::Release(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  jobs->abortAll();
  session.reset();
  deferred.Resolve(info.Env().Undefined());
  return deferred.Promise();
}
