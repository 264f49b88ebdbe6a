#include "vad/whisper_vad_context.h"

#include <algorithm>
#include <string>
#include <utility>

#include "addon/module_classes.h"
#include "errors/js_exception.h"
#include "log/log_bridge.h"
#include "model/context_calls.h"
#include "model/model_init.h"
#include "model/model_load_worker.h"
#include "platform/processor_count.h"
#include "utils/js_values.h"

namespace {

// "nThreads" counts only as a number, read with the host's 32-bit conversion;
// without one, a single thread: the detector's graph is small, and ggml's
// threads waiting for each other at every step cost more than they share
// (docs/performance.md has the measurements).
constexpr int32_t kDefaultThreads = 1;

int32_t readThreadCount(Napi::Value value) {
  if (value.IsEmpty() || whisper_utils::typeOf(value) != napi_number) return kDefaultThreads;
  return value.As<Napi::Number>().Int32Value();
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
  if (read.path.empty()) throw whisper_utils::createTypeError(info.Env(), "Model path is required");
  return read;
}

whisper_vad_context* loadModel(const ModelOptions& options, std::string& refusal) {
  whisper_vad_context_params params;
  params.n_threads = options.nThreads;
  // Detection always computes on the CPU; weights placed on a GPU device
  // make the library abort while it sets up its scheduler.
  params.use_gpu = false;
  params.gpu_device = 0;
  return whisper_utils::loadVadModel(options.path, params, refusal);
}

using Loader = ModelLoadWorker<ModelOptions, whisper_vad_context>;
constexpr Loader::Failure kLoadFailed{"Failed to initialize whisper vad context", whisper_utils::error_code::kVadModel};

}  // namespace

// The static methods are functions made beforehand, named after the class.
Napi::Function WhisperVadContext::DefineClass(Napi::Env env) {
  return ObjectWrap<WhisperVadContext>::DefineClass(
      env, "WhisperVadContext",
      {
          StaticValue("toggleNativeLog",
                      Napi::Function::New<&WhisperVadContext::ToggleNativeLog>(env, "WhisperVadContext"), napi_static),
          StaticValue("loadModelInfo", Napi::Function::New<&WhisperVadContext::ModelInfo>(env, "WhisperVadContext"),
                      napi_static),
          StaticValue("create", Napi::Function::New<&WhisperVadContext::Create>(env, "WhisperVadContext"), napi_static),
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
  whisper_vad_context* ctx = nullptr;
  // Made by create(), the model is loaded and its options read.
  if (!Loader::adopt(options, ctx)) {
    options = readModelOptions(info);
    std::string refusal;  // why a file is refused, for the error's cause
    ctx = loadModel(options, refusal);
    if (!ctx) throw whisper_utils::modelRefusal(env, kLoadFailed.message, kLoadFailed.code, options.path, refusal);
  }
  session = std::make_shared<WhisperVadSession>(ctx);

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
  return Loader::start(info.Env(), readModelOptions(info), loadModel, whisper_vad_free, kLoadFailed,
                       [](Napi::Env env) { return ModuleClasses::vad(env).New({}); });
}

Napi::Value WhisperVadContext::GetModelInfo(const Napi::CallbackInfo&) { return modelInfo.Value(); }

Napi::Value WhisperVadContext::Release(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  // Running jobs hold their own references; the model goes with the last of them.
  session.reset();
  deferred.Resolve(info.Env().Undefined());
  return deferred.Promise();
}
