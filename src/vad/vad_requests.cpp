// The detection requests of WhisperVadContext: argument checks, audio
// decoding or conversion on this thread, then one queued WhisperVadWorker.
#include <memory>

#include "audio/common_whisper.h"
#include "audio/pcm_convert.h"
#include "utils/job_settlement.h"
#include "utils/js_exception.h"
#include "utils/js_values.h"
#include "utils/vad_params.h"
#include "vad/whisper_vad_context.h"
#include "vad/whisper_vad_worker.h"

namespace {

Napi::Object detectionOptions(const Napi::CallbackInfo& info) {
  if (info.Length() >= 2 && info[1].IsObject()) return info[1].As<Napi::Object>();
  return Napi::Object::New(info.Env());
}

}  // namespace

Napi::Value WhisperVadContext::DetectSpeechFile(const Napi::CallbackInfo& info) {
  if (info.Length() < 1) throw whisper_utils::createTypeError(info.Env(), "Expected file path");
  std::string path = whisper_utils::getString(info[0], "");
  return startDetection(info, [&path] { return whisper_utils::loadAudioFile(path); });
}

Napi::Value WhisperVadContext::DetectSpeechData(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsArrayBuffer()) {
    throw whisper_utils::createTypeError(info.Env(), "Expected ArrayBuffer");
  }
  Napi::ArrayBuffer buffer = info[0].As<Napi::ArrayBuffer>();
  return startDetection(info, [buffer] { return whisper_utils::convertAudioBufferToFloat(buffer); });
}

Napi::Value WhisperVadContext::startDetection(const Napi::CallbackInfo& info,
                                              const std::function<std::vector<float>()>& load) {
  Napi::Env env = info.Env();
  Napi::Object options = detectionOptions(info);
  auto deferred = Napi::Promise::Deferred::New(env);
  try {
    std::vector<float> samples = load();
    whisper_vad_params params = whisper_utils::createVadParamsFromOptions(options);
    auto settlement = std::make_shared<JobSettlement>(deferred);
    Napi::Function settle = JobSettlement::callback(env, settlement);
    auto worker = std::make_unique<WhisperVadWorker>(settle, settlement, session, std::move(samples), params);
    worker->Queue();
    worker.release();  // From here the base deletes it once the job has settled.
  } catch (const std::exception& e) {
    deferred.Reject(whisper_utils::errorFromException(env, e).Value());
  }
  return deferred.Promise();
}
