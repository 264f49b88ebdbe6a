// The transcription requests of WhisperContext: transcribeFile (and its alias
// transcribe), transcribeData and abortTranscribe.
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/pcm_convert.h"
#include "errors/js_exception.h"
#include "jobs/job_audio.h"
#include "jobs/job_request.h"
#include "jobs/job_settlement.h"
#include "jobs/job_table.h"
#include "platform/processor_count.h"
#include "transcribe/events.h"
#include "transcribe/transcribe_worker.h"
#include "transcribe/whisper_context.h"
#include "utils/full_params.h"
#include "utils/js_values.h"

namespace {

struct JobStart {
  Napi::Env env;
  WhisperSession* session;
  const std::shared_ptr<JobQueue>& queue;
  std::shared_ptr<JobTable> jobs;
  Napi::Object options;
};

Napi::Error releasedError(Napi::Env env) {
  return whisper_utils::createError(env, {"Invalid whisper context", whisper_utils::error_code::kReleased, ""});
}

// What a transcription request reads from its options.
struct TranscriptionSettings {
  whisper_utils::FullParams params;
  int32_t nProcessors = 1;
  JobCallbacks callbacks;
};

// With several jobs at once, a job without "maxThreads" takes its share of
// the processors, so that the context's jobs never run more threads than
// there are processors.
void shareProcessors(const JobStart& job, whisper_utils::FullParams& params) {
  const int32_t slots = job.queue->slots();
  if (slots <= 1 || whisper_utils::typeOf(job.options.Get("maxThreads")) == napi_number) return;
  auto& threads = params.fields().n_threads;
  threads = std::max(1, std::min(threads, platform::usableProcessorCount() / slots));
}

TranscriptionSettings readSettings(const JobStart& job) {
  TranscriptionSettings settings;
  settings.params = whisper_utils::createFullParamsFromOptions(job.options);
  shareProcessors(job, settings.params);
  settings.nProcessors = whisper_utils::getNProcessorsFromOptions(job.options);
  // A window of more frames than the model's would read past its positional
  // embedding; 0 is the model's own.
  const int audioCtx = settings.params.fields().audio_ctx;
  if (!job.queue->closed() && (audioCtx < 0 || audioCtx > whisper_n_audio_ctx(job.session->context))) {
    throw whisper_utils::ModuleError(
        {"audioCtx must be from 0 (the model's own) to " + std::to_string(whisper_n_audio_ctx(job.session->context)),
         whisper_utils::error_code::kInvalidArgValue, ""});
  }
  // The speech is decoded in one piece; the worker checks and loads the VAD model.
  if (!settings.params.vadModelPath().empty()) settings.nProcessors = 1;
  settings.callbacks = JobCallbacks::fromOptions(job.env, job.options);
  return settings;
}

Napi::Value startJob(const JobStart& job, const std::function<JobAudio()>& takeAudio) {
  auto abortFlag = std::make_shared<std::atomic<bool>>(false);
  const int32_t jobId = job.jobs->registerJob(abortFlag);
  auto deferred = [&] {
    try {
      return Napi::Promise::Deferred::New(job.env);
    } catch (...) {
      job.jobs->unregisterJob(jobId);
      throw;
    }
  }();
  const bool queued = queueRequest<TranscriptionSettings>(
      job.env, job.queue, deferred, takeAudio, [&job] { return readSettings(job); },
      [&](TranscriptionSettings&& settings, JobAudio&& audio) -> std::unique_ptr<JobWorker> {
        // Settling forgets the job; the settlement holds the job table itself,
        // so it keeps working after the context has been garbage-collected.
        auto settlement =
            std::make_shared<JobSettlement>(deferred, [jobs = job.jobs, jobId] { jobs->unregisterJob(jobId); });
        // An option getter may have released the context: the job then runs
        // without the model, and fails.
        WhisperSession* model = job.queue->closed() ? nullptr : job.session;
        return std::make_unique<WhisperTranscribeWorker>(
            JobSettlement::callback(job.env, settlement), settlement, model, std::move(audio),
            std::move(settings.params), settings.nProcessors, abortFlag, std::move(settings.callbacks));
      });
  if (!queued) job.jobs->unregisterJob(jobId);
  Napi::Object handle = Napi::Object::New(job.env);
  handle.Set("stop", createStopFunction(job.env, job.jobs, jobId));
  handle.Set("promise", deferred.Promise());
  return handle;
}

}  // namespace

Napi::Value WhisperContext::TranscribeFile(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw whisper_utils::createTypeError(env, "Expected file path");
  std::string path = whisper_utils::getString(info[0], "");
  Napi::Object options = requestOptions(info);
  if (!hasModel()) throw releasedError(env);
  return startJob(JobStart{env, session, queue, jobs, options}, [&path] { return JobAudio::ofFile(path); });
}

Napi::Value WhisperContext::TranscribeData(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsArrayBuffer()) throw whisper_utils::createTypeError(env, "Expected ArrayBuffer");
  Napi::ArrayBuffer buffer = info[0].As<Napi::ArrayBuffer>();
  Napi::Object options = requestOptions(info);
  if (!hasModel()) throw releasedError(env);
  return startJob(JobStart{env, session, queue, jobs, options},
                  [&buffer] { return JobAudio::ofSamples(whisper_utils::convertAudioBufferToFloat(buffer)); });
}

Napi::Value WhisperContext::AbortTranscribe(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsNumber()) throw whisper_utils::createTypeError(env, "Expected job ID");
  jobs->abort(info[0].As<Napi::Number>().Int32Value());
  return resolvedPromise(env);
}
