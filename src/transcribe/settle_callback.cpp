/*
 * Builds the JavaScript function that settles a job's promise, keeping what it needs in its own
 * captures.
 */
#include "transcribe/settle_callback.h"

#include <utility>

#include "utils/js_values.h"

Napi::Function createSettleCallback(Napi::Env env, Napi::Promise::Deferred deferred, std::shared_ptr<JobTable> jobs,
                                    int32_t jobId) {
  auto settle = [deferred, jobs = std::move(jobs), jobId](const Napi::CallbackInfo& info) {
    // Comes before the argument check, so the job leaves the table whatever was passed.
    jobs->unregisterJob(jobId);
    if (info.Length() < 2) return;
    if (whisper_utils::typeOf(info[0]) == napi_null) {
      deferred.Resolve(info[1]);
    } else {
      deferred.Reject(info[0]);
    }
  };
  return Napi::Function::New(env, std::move(settle));
}
