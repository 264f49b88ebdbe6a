#pragma once
#include <napi.h>

#include <memory>

#include "errors/module_error.h"
#include "jobs/environment_jobs.h"
#include "jobs/job_queue.h"
#include "jobs/job_settlement.h"

// The base of the job workers: an AsyncWorker whose completion holds up when
// Node-API calls fail. A failure while settling, before the promise was
// settled, rejects the promise with that failure; one after it becomes the
// pending JavaScript exception. Completion without a handle scope of its own
// (when none can be opened) keeps its handles in the host's callback scope.
// From start() to its completion the job is one of its environment's jobs
// (EnvironmentJobs), which sets `abortFlag` when the environment goes away.
// It waits in its context's JobQueue until it can run, and is handed to the
// host's pool then.
class JobWorker : public Napi::AsyncWorker {
 public:
  // An error the request met on the JavaScript thread after handing the job
  // its file (an option that could not be read). The job reports it with
  // failWithRequestError() once the file has loaded: the file's own failure
  // ranks first. Before start().
  void keepRequestError(const Napi::Error& error) { requestError_ = error; }
  // Queues the job in `queue`; the caller then lets go of it (the base
  // deletes it once it has completed).
  void start(std::shared_ptr<JobQueue> queue);

  // Used by the queue (JavaScript thread): hands the job to the host's pool
  // to run on `slot` (-1: none, the job was stopped before it started), or
  // settles it with `error` when that failed after the job had waited.
  void runOnSlot(int slot);
  void failToStart(const Napi::Error& error);
  bool stopRequested() const { return aborted(); }

 protected:
  JobWorker(const Napi::Function& settleCallback, std::shared_ptr<JobSettlement> settlement, AbortFlag abortFlag);

  // Whether the job should end now (any thread).
  bool aborted() const { return abortFlag_->load(); }
  const AbortFlag& abortFlag() const { return abortFlag_; }
  // A job that needs every slot of its queue (the model's own state and
  // states of its own) says so.
  virtual bool exclusive() const { return false; }
  // The slot the job runs on (-1 for a job stopped before it started).
  int slot() const { return slot_; }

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
  std::shared_ptr<JobQueue> queue_;
  int slot_ = -1;
  whisper_utils::ErrorDetail failure_;  // no message while the job has not failed
  Napi::Error requestError_;            // empty unless keepRequestError was called
  bool failedByRequest_ = false;
};
