#pragma once
#include <napi.h>

#include <memory>

#include "errors/module_error.h"
#include "jobs/environment_jobs.h"
#include "jobs/job_settlement.h"

// The base of the job workers: an AsyncWorker whose completion holds up when
// Node-API calls fail. A failure while settling, before the promise was
// settled, rejects the promise with that failure; one after it becomes the
// pending JavaScript exception. Completion without a handle scope of its own
// (when none can be opened) keeps its handles in the host's callback scope.
// From start() to its completion the job is one of its environment's jobs
// (EnvironmentJobs), which sets `abortFlag` when the environment goes away.
class JobWorker : public Napi::AsyncWorker {
 public:
  // An error the request met on the JavaScript thread after handing the job
  // its file (an option that could not be read). The job reports it with
  // failWithRequestError() once the file has loaded: the file's own failure
  // ranks first. Before start().
  void keepRequestError(const Napi::Error& error) { requestError_ = error; }
  // Queues the job; the caller then lets go of it (the base deletes it).
  void start();

 protected:
  JobWorker(const Napi::Function& settleCallback, std::shared_ptr<JobSettlement> settlement, AbortFlag abortFlag);

  // Whether the job should end now (any thread).
  bool aborted() const { return abortFlag_->load(); }
  const AbortFlag& abortFlag() const { return abortFlag_; }

  // Records the job's failure (instead of SetError): OnError gets the Error
  // that createError makes of it.
  void fail(whisper_utils::ErrorDetail failure);
  // Fails with the kept request error, if there is one; says whether it did.
  bool failWithRequestError();
  // Calls the settle callback with (error, result).
  void settle(Napi::Value error, Napi::Value result);

  void OnExecute(Napi::Env env) override;
  void OnWorkComplete(Napi::Env env, napi_status status) override;

 private:
  void complete(Napi::Env env);
  void settleOrThrow(Napi::Env env, const Napi::Error& failure) noexcept;

  std::shared_ptr<JobSettlement> settlement_;
  AbortFlag abortFlag_;
  std::shared_ptr<EnvironmentJobs> environmentJobs_;
  whisper_utils::ErrorDetail failure_;  // no message while the job has not failed
  Napi::Error requestError_;            // empty unless keepRequestError was called
  bool failedByRequest_ = false;
};
