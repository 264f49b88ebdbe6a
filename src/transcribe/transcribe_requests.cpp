// The transcription requests of WhisperContext: transcribeFile (and its alias
// transcribe), transcribeData and abortTranscribe.
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/pcm_convert.h"
#include "errors/js_exception.h"
#include "jobs/job_audio.h"
#include "jobs/job_settlement.h"
#include "jobs/stop_function.h"
#include "transcribe/events.h"
#include "transcribe/transcribe_worker.h"
#include "transcribe/whisper_context.h"
#include "utils/full_params.h"
#include "utils/js_values.h"

namespace {

struct JobStart {
  Napi::Env env;
  const std::shared_ptr<WhisperSession>& session;  // the context's own, read when the worker is made
  std::shared_ptr<JobTable> jobs;
  Napi::Object options;
};

Napi::Object optionsArgument(const Napi::CallbackInfo& info) {
  if (info.Length() >= 2 && info[1].IsObject()) return info[1].As<Napi::Object>();
  return Napi::Object::New(info.Env());
}

bool hasModel(const std::shared_ptr<WhisperSession>& session) { return session && session->context; }

Napi::Error releasedError(Napi::Env env) {
  return whisper_utils::createError(env, {"Invalid whisper context", whisper_utils::error_code::kReleased, ""});
}

// Everything of a request that can fail after its promise exists. A file is
// decoded by the job itself; a failure reading the options then waits for
// the file's outcome, which came first when files were decoded here.
void queueWorker(const JobStart& job, int32_t jobId, const AbortFlag& abortFlag, Napi::Promise::Deferred deferred,
                 whisper_utils::JobAudio&& audio) {
  whisper_utils::FullParams params;
  int32_t nProcessors = 1;
  JobCallbacks callbacks;
  Napi::Error requestError;
  try {
    params = whisper_utils::createFullParamsFromOptions(job.options);
    nProcessors = whisper_utils::getNProcessorsFromOptions(job.options);
    // The speech is decoded in one piece; the worker checks and loads the VAD model.
    if (!params.vadModelPath().empty()) nProcessors = 1;
    callbacks = JobCallbacks::fromOptions(job.env, job.options);
  } catch (const std::exception& error) {
    if (!audio.fromFile()) throw;
    requestError = whisper_utils::errorFromException(job.env, error);
  }
  // Settling forgets the job; the settlement holds the job table itself, so
  // it keeps working after the context has been garbage-collected.
  auto settlement = std::make_shared<JobSettlement>(deferred, [jobs = job.jobs, jobId] { jobs->unregisterJob(jobId); });
  Napi::Function settle = JobSettlement::callback(job.env, settlement);
  auto worker =
      std::make_unique<WhisperTranscribeWorker>(settle, settlement, job.session, std::move(audio), std::move(params),
                                                nProcessors, abortFlag, std::move(callbacks));
  if (!requestError.IsEmpty()) worker->keepRequestError(requestError);
  worker->start();
  worker.release();  // deleted by AsyncWorker once it has completed
}

template <typename MakeAudio>
Napi::Value startJob(const JobStart& job, MakeAudio&& makeAudio) {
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
  try {
    queueWorker(job, jobId, abortFlag, deferred, makeAudio());
  } catch (const std::exception& error) {
    job.jobs->unregisterJob(jobId);
    deferred.Reject(whisper_utils::errorFromException(job.env, error).Value());
  }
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
  Napi::Object options = optionsArgument(info);
  if (!hasModel(session)) throw releasedError(env);
  return startJob(JobStart{env, session, jobs, options}, [&path] { return whisper_utils::JobAudio::ofFile(path); });
}

Napi::Value WhisperContext::TranscribeData(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsArrayBuffer()) throw whisper_utils::createTypeError(env, "Expected ArrayBuffer");
  Napi::ArrayBuffer buffer = info[0].As<Napi::ArrayBuffer>();
  Napi::Object options = optionsArgument(info);
  if (!hasModel(session)) throw releasedError(env);
  return startJob(JobStart{env, session, jobs, options}, [&buffer] {
    return whisper_utils::JobAudio::ofSamples(whisper_utils::convertAudioBufferToFloat(buffer));
  });
}

Napi::Value WhisperContext::AbortTranscribe(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsNumber()) throw whisper_utils::createTypeError(env, "Expected job ID");
  jobs->abort(info[0].As<Napi::Number>().Int32Value());
  return resolvedPromise(env);
}
