#pragma once
#include <napi.h>

#include <cstdint>
#include <memory>

#include "jobs/job_table.h"

// A promise already resolved with undefined.
Napi::Promise resolvedPromise(Napi::Env env);

// The "stop" of a job handle: sets the job's abort flag while the job is
// registered and returns a resolved promise. It holds the job table itself,
// so it keeps working after the context has been garbage-collected.
Napi::Function createStopFunction(Napi::Env env, std::shared_ptr<JobTable> jobs, int32_t jobId);
