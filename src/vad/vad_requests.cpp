// The detection requests of WhisperVadContext: argument checks, then the
// request path shared with transcriptions (PCM converted on this thread, a
// file decoded by the job).
#include <atomic>
#include <memory>
#include <string>

#include "audio/pcm_convert.h"
#include "errors/js_exception.h"
#include "jobs/job_request.h"
#include "jobs/job_settlement.h"
#include "utils/js_values.h"
#include "utils/vad_params.h"
#include "vad/whisper_vad_context.h"
#include "vad/whisper_vad_worker.h"

Napi::Value WhisperVadContext::DetectSpeechFile(const Napi::CallbackInfo& info) {
  if (info.Length() < 1) throw whisper_utils::createTypeError(info.Env(), "Expected file path");
  std::string path = whisper_utils::getString(info[0], "");
  return startDetection(info, [&path] { return JobAudio::ofFile(path); });
}

Napi::Value WhisperVadContext::DetectSpeechData(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsArrayBuffer()) {
    throw whisper_utils::createTypeError(info.Env(), "Expected ArrayBuffer");
  }
  Napi::ArrayBuffer buffer = info[0].As<Napi::ArrayBuffer>();
  return startDetection(info,
                        [buffer] { return JobAudio::ofSamples(whisper_utils::convertAudioBufferToFloat(buffer)); });
}

Napi::Value WhisperVadContext::startDetection(const Napi::CallbackInfo& info,
                                              const std::function<JobAudio()>& takeAudio) {
  Napi::Env env = info.Env();
  Napi::Object options = requestOptions(info);
  auto deferred = Napi::Promise::Deferred::New(env);
  auto abortFlag = std::make_shared<std::atomic<bool>>(false);
  const int32_t jobId = jobs->registerJob(abortFlag);
  const bool queued = queueRequest<whisper_vad_params>(
      env, queue, deferred, takeAudio, [&options] { return whisper_utils::createVadParamsFromOptions(options); },
      [&](whisper_vad_params&& params, JobAudio&& audio) -> std::unique_ptr<JobWorker> {
        // Settling forgets the job (the settlement holds the table itself).
        auto settlement =
            std::make_shared<JobSettlement>(deferred, [jobs = jobs, jobId] { jobs->unregisterJob(jobId); });
        // A released context's jobs run without the model, and fail.
        WhisperVadSession* model = queue->closed() ? nullptr : session;
        return std::make_unique<WhisperVadWorker>(JobSettlement::callback(env, settlement), settlement, model,
                                                  std::move(audio), params, abortFlag);
      });
  if (!queued) jobs->unregisterJob(jobId);
  return deferred.Promise();
}
