#pragma once
#include <napi.h>

#include <memory>

#include "utils/job_settlement.h"
#include "utils/module_error.h"

// The base of the job workers: an AsyncWorker whose completion holds up when
// Node-API calls fail. A failure while settling, before the promise was
// settled, rejects the promise with that failure; one after it becomes the
// pending JavaScript exception. Completion without a handle scope of its own
// (when none can be opened) keeps its handles in the host's callback scope.
class JobWorker : public Napi::AsyncWorker {
 protected:
  JobWorker(const Napi::Function& settleCallback, std::shared_ptr<JobSettlement> settlement);

  // Records the job's failure (instead of SetError): OnError gets the Error
  // that createError makes of it.
  void fail(whisper_utils::ErrorDetail failure);
  // Calls the settle callback with (error, result).
  void settle(Napi::Value error, Napi::Value result);

  void OnExecute(Napi::Env env) override;
  void OnWorkComplete(Napi::Env env, napi_status status) override;

 private:
  void complete(Napi::Env env);
  void settleOrThrow(Napi::Env env, const Napi::Error& failure) noexcept;

  std::shared_ptr<JobSettlement> settlement_;
  whisper_utils::ErrorDetail failure_;  // no message while the job has not failed
};
