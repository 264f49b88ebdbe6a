#include "transcribe/whisper_context.h"

#include <string>
#include <utility>

#include "addon/log_bridge.h"
#include "addon/module_classes.h"
#include "utils/context_calls.h"
#include "utils/js_values.h"
#include "utils/model_init.h"
#include "utils/model_load_worker.h"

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
  if (read.path.empty()) throw Napi::TypeError::New(info.Env(), "Model path is required");
  return read;
}

// Null when the file is refused or the library fails; `refusal` then says why.
whisper_context* loadModel(const ModelOptions& options, std::string& refusal) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = options.useGpu;
  params.flash_attn = options.useFlashAttn;
  return whisper_utils::loadWhisperModel(options.path, params, refusal);
}

const char* const kLoadFailed = "Failed to initialize whisper context";

// A model create() has loaded, handed to the constructor it calls.
struct LoadedModel {
  ModelOptions options;
  whisper_context* context;
};
thread_local LoadedModel* t_loaded = nullptr;

}  // namespace

Napi::Function WhisperContext::DefineClass(Napi::Env env) {
  return ObjectWrap<WhisperContext>::DefineClass(
      env, "WhisperContext",
      {
          StaticMethod<&WhisperContext::ToggleNativeLog>("toggleNativeLog", napi_static),
          StaticMethod<&WhisperContext::ModelInfo>("loadModelInfo", napi_static),
          StaticMethod<&WhisperContext::Create>("create", napi_static),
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
  ModelOptions options;
  if (t_loaded) {
    // Made by create(): the model is loaded and its options read.
    options = t_loaded->options;
    session = std::make_shared<WhisperSession>(options.path, std::exchange(t_loaded, nullptr)->context);
  } else {
    options = readModelOptions(info);
    std::string refusal;  // why a file is refused, for the error's cause
    whisper_context* ctx = loadModel(options, refusal);
    if (!ctx) throw Napi::Error::New(env, kLoadFailed);
    session = std::make_shared<WhisperSession>(options.path, ctx);
  }

  Napi::Object infoObject = Napi::Object::New(env);
  infoObject.Set("filePath", options.path);
  infoObject.Set("useGpu", options.useGpu);
  infoObject.Set("useFlashAttn", options.useFlashAttn);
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

Napi::Value WhisperContext::Create(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const ModelOptions options = readModelOptions(info);
  auto construct = [env, options](whisper_context* ctx) {
    LoadedModel loaded{options, ctx};
    t_loaded = &loaded;
    auto unclaimed = [&] {
      if (t_loaded != &loaded) return;
      t_loaded = nullptr;
      whisper_free(ctx);
    };
    try {
      Napi::Object instance = ModuleClasses::whisper(env).New({});
      unclaimed();
      return instance;
    } catch (...) {
      unclaimed();
      throw;
    }
  };
  return ModelLoadWorker<whisper_context>::start(env, [options] {
        std::string refusal;
        return loadModel(options, refusal);
      }, whisper_free,
                                                 construct, kLoadFailed);
}

Napi::Value WhisperContext::GetModelInfo(const Napi::CallbackInfo&) { return modelInfo.Value(); }

Napi::Value WhisperContext::Release(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  jobs->abortAll();
  session.reset();
  deferred.Resolve(info.Env().Undefined());
  return deferred.Promise();
}
