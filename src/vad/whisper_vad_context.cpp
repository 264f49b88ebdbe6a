#include "vad/whisper_vad_context.h"

#include <algorithm>
#include <string>
#include <utility>

#include "addon/log_bridge.h"
#include "addon/module_classes.h"
#include "platform/processor_count.h"
#include "utils/context_calls.h"
#include "utils/js_values.h"
#include "utils/model_init.h"
#include "utils/model_load_worker.h"

namespace {

// "nThreads" counts only as a number, read with the host's 32-bit conversion;
// without one, every processor the process may run on.
int32_t readThreadCount(Napi::Value value) {
  if (value.IsEmpty() || whisper_utils::typeOf(value) != napi_number) return platform::usableProcessorCount();
  return value.As<Napi::Number>().Int32Value();
}

whisper_vad_context* loadVadModel(const std::string& path, int32_t nThreads, std::string& refusal) {
  whisper_vad_context_params params;
  params.n_threads = nThreads;
  // Detection always computes on the CPU; weights placed on a GPU device
  // make the library abort while it sets up its scheduler.
  params.use_gpu = false;
  params.gpu_device = 0;
  return whisper_utils::loadVadModel(path, params, refusal);
}

struct ModelOptions {
  std::string path;
  bool useGpu;
  int32_t nThreads;
};

// Reads "filePath", "useGpu" and "nThreads", all three before the path is tested.
ModelOptions readModelOptions(const Napi::CallbackInfo& info) {
  Napi::Object options = whisper_utils::constructorOptions(info);
  ModelOptions read{whisper_utils::getString(options.Get("filePath"), ""),
                    whisper_utils::getBool(options.Get("useGpu"), true),
                    // More threads than processors are never run (see usableProcessorCount).
                    std::min(readThreadCount(options.Get("nThreads")), platform::usableProcessorCount())};
  if (read.path.empty()) throw Napi::TypeError::New(info.Env(), "Model path is required");
  return read;
}

const char* const kLoadFailed = "Failed to initialize whisper vad context";

// A model create() has loaded, handed to the constructor it calls.
struct LoadedModel {
  ModelOptions options;
  whisper_vad_context* context;
};
thread_local LoadedModel* t_loaded = nullptr;

}  // namespace

Napi::Function WhisperVadContext::DefineClass(Napi::Env env) {
  return ObjectWrap<WhisperVadContext>::DefineClass(
      env, "WhisperVadContext",
      {
          StaticMethod<&WhisperVadContext::ToggleNativeLog>("toggleNativeLog", napi_static),
          StaticMethod<&WhisperVadContext::ModelInfo>("loadModelInfo", napi_static),
          StaticMethod<&WhisperVadContext::Create>("create", napi_static),
          InstanceMethod<&WhisperVadContext::GetModelInfo>("getModelInfo", napi_default),
          InstanceMethod<&WhisperVadContext::DetectSpeechFile>("detectSpeechFile", napi_default),
          InstanceMethod<&WhisperVadContext::DetectSpeechFile>("detectSpeech", napi_default),
          InstanceMethod<&WhisperVadContext::DetectSpeechData>("detectSpeechData", napi_default),
          InstanceMethod<&WhisperVadContext::Release>("release", napi_default),
      });
}

WhisperVadContext::WhisperVadContext(const Napi::CallbackInfo& info) : ObjectWrap<WhisperVadContext>(info) {
  Napi::Env env = info.Env();
  ModelOptions options;
  if (t_loaded) {
    // Made by create(): the model is loaded and its options read.
    options = t_loaded->options;
    session = std::make_shared<WhisperVadSession>(options.path, std::exchange(t_loaded, nullptr)->context);
  } else {
    options = readModelOptions(info);
    std::string refusal;  // why a file is refused, for the error's cause
    whisper_vad_context* ctx = loadVadModel(options.path, options.nThreads, refusal);
    if (!ctx) throw Napi::Error::New(env, kLoadFailed);
    session = std::make_shared<WhisperVadSession>(options.path, ctx);
  }

  Napi::Object infoObject = Napi::Object::New(env);
  infoObject.Set("filePath", options.path);
  infoObject.Set("useGpu", options.useGpu);
  infoObject.Set("nThreads", Napi::Number::New(env, options.nThreads));
  modelInfo = Napi::Persistent(infoObject);
  // Last: a constructor that throws never registers (its destructor does not run).
  LiveInstances<WhisperVadContext>::add(this);
}

WhisperVadContext::~WhisperVadContext() {
  LiveInstances<WhisperVadContext>::remove(this);
  session.reset();
}

void WhisperVadContext::ToggleNativeLog(const Napi::CallbackInfo& info) { toggleNativeLog(info); }

Napi::Value WhisperVadContext::ModelInfo(const Napi::CallbackInfo& info) {
  return whisper_utils::modelInfoOfPath(info, "whisper_vad");
}

Napi::Value WhisperVadContext::Create(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const ModelOptions options = readModelOptions(info);
  auto construct = [env, options](whisper_vad_context* ctx) {
    LoadedModel loaded{options, ctx};
    t_loaded = &loaded;
    auto unclaimed = [&] {
      if (t_loaded != &loaded) return;
      t_loaded = nullptr;
      whisper_vad_free(ctx);
    };
    try {
      Napi::Object instance = ModuleClasses::vad(env).New({});
      unclaimed();
      return instance;
    } catch (...) {
      unclaimed();
      throw;
    }
  };
  return ModelLoadWorker<whisper_vad_context>::start(
      env,
      [options] {
        std::string refusal;
        return loadVadModel(options.path, options.nThreads, refusal);
      },
      whisper_vad_free, construct,
      kLoadFailed);
}

Napi::Value WhisperVadContext::GetModelInfo(const Napi::CallbackInfo&) { return modelInfo.Value(); }

Napi::Value WhisperVadContext::Release(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  // Running jobs hold their own references; the model goes with the last of them.
  session.reset();
  deferred.Resolve(info.Env().Undefined());
  return deferred.Promise();
}
