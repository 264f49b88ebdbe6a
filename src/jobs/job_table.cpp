/*
 * Builds a job's stop function, which reaches the job through the table by id.
 */
#include "jobs/job_table.h"

#include <utility>

Napi::Promise resolvedPromise(Napi::Env env) {
  auto deferred = Napi::Promise::Deferred::New(env);
  deferred.Resolve(env.Undefined());
  return deferred.Promise();
}

Napi::Function createStopFunction(Napi::Env env, std::shared_ptr<JobTable> jobs, int32_t jobId) {
  // Once the job is unregistered, abort finds no such id and the promise still resolves.
  auto stop = [jobs = std::move(jobs), jobId](const Napi::CallbackInfo& info) -> Napi::Value {
    jobs->abort(jobId);
    return resolvedPromise(info.Env());
  };
  return Napi::Function::New(env, std::move(stop));
}
