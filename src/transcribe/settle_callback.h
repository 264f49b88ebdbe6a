#pragma once
#include <napi.h>

#include <cstdint>
#include <memory>

#include "transcribe/job_table.h"

// The function a job's worker calls once with (error, result): it forgets the
// job, then resolves the promise with result when error is null and rejects
// it with error otherwise. It holds the job table itself, so it keeps working
// after the context has been garbage-collected.
Napi::Function createSettleCallback(Napi::Env env, Napi::Promise::Deferred deferred, std::shared_ptr<JobTable> jobs,
                                    int32_t jobId);
