// The detection requests of WhisperVadContext: argument checks, PCM
// conversion on this thread, then one queued WhisperVadWorker (which decodes
// a file itself).
#include <memory>
#include <string>

#include "audio/pcm_convert.h"
#include "errors/js_exception.h"
#include "jobs/job_settlement.h"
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
  return startDetection(info, [&path] { return whisper_utils::JobAudio::ofFile(path); });
}

Napi::Value WhisperVadContext::DetectSpeechData(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsArrayBuffer()) {
    throw whisper_utils::createTypeError(info.Env(), "Expected ArrayBuffer");
  }
  Napi::ArrayBuffer buffer = info[0].As<Napi::ArrayBuffer>();
  return startDetection(
      info, [buffer] { return whisper_utils::JobAudio::ofSamples(whisper_utils::convertAudioBufferToFloat(buffer)); });
}

Napi::Value WhisperVadContext::startDetection(const Napi::CallbackInfo& info,
                                              const std::function<whisper_utils::JobAudio()>& makeAudio) {
  Napi::Env env = info.Env();
  Napi::Object options = detectionOptions(info);
  auto deferred = Napi::Promise::Deferred::New(env);
  try {
    whisper_utils::JobAudio audio = makeAudio();
    whisper_vad_params params{};
    Napi::Error requestError;
    // A file's failure came first when files were decoded here: the job
    // reports this one only once its file has loaded.
    try {
      params = whisper_utils::createVadParamsFromOptions(options);
    } catch (const std::exception& e) {
      if (!audio.fromFile()) throw;
      requestError = whisper_utils::errorFromException(env, e);
    }
    auto settlement = std::make_shared<JobSettlement>(deferred);
    Napi::Function settle = JobSettlement::callback(env, settlement);
    auto worker = std::make_unique<WhisperVadWorker>(settle, settlement, session, std::move(audio), params);
    if (!requestError.IsEmpty()) worker->keepRequestError(requestError);
    worker->start();
    worker.release();  // From here the base deletes it once the job has settled.
  } catch (const std::exception& e) {
    deferred.Reject(whisper_utils::errorFromException(env, e).Value());
  }
  return deferred.Promise();
}
