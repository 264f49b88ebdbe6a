#pragma once
// The one path of a request of either class, from its promise to a queued job.
#include <napi.h>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "errors/js_exception.h"
#include "jobs/job_audio.h"
#include "jobs/job_worker.h"

// The second argument of a request when it is an object, else a new empty object.
inline Napi::Object requestOptions(const Napi::CallbackInfo& info) {
  if (info.Length() >= 2 && info[1].IsObject()) return info[1].As<Napi::Object>();
  return Napi::Object::New(info.Env());
}

// Takes the request's audio with `takeAudio` (samples are converted here),
// reads its settings with `read` (option getters run here, on the
// JavaScript thread), makes its job with `make` and queues it in `queue`. A failure
// reading the settings of a file request is kept for the job to report once
// the file has loaded: the file's own failure ranks first, as it did when
// files were decoded before the options were read. Any other failure here
// rejects `deferred`, and the result is false.
template <typename Settings>
bool queueRequest(Napi::Env env, const std::shared_ptr<JobQueue>& queue, const Napi::Promise::Deferred& deferred,
                  const std::function<JobAudio()>& takeAudio, const std::function<Settings()>& read,
                  const std::function<std::unique_ptr<JobWorker>(Settings&&, JobAudio&&)>& make) {
  try {
    JobAudio audio = takeAudio();
    Settings settings{};
    Napi::Error requestError;
    try {
      settings = read();
    } catch (const std::exception& error) {
      if (!audio.fromFile()) throw;
      requestError = whisper_utils::errorFromException(env, error);
    }
    std::unique_ptr<JobWorker> worker = make(std::move(settings), std::move(audio));
    if (!requestError.IsEmpty()) worker->keepRequestError(requestError);
    worker->start(queue);
    worker.release();  // the base deletes it once the job has completed
    return true;
  } catch (const std::exception& error) {
    deferred.Reject(whisper_utils::errorFromException(env, error).Value());
    return false;
  }
}
