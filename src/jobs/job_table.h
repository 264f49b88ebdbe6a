#pragma once
#include <napi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "jobs/environment_jobs.h"

// The abort flags of a context's registered jobs. Shared by the context and
// by each job's stop function and settle callback, so that these keep
// working after the context itself has been garbage-collected.
class JobTable {
 public:
  int32_t registerJob(AbortFlag flag) {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    int32_t id = nextJobId_.fetch_add(1);
    jobs_[id] = std::move(flag);
    return id;
  }

  void unregisterJob(int32_t id) {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.erase(id);
  }

  // Sets the abort flag of a registered job; an unknown id changes nothing.
  void abort(int32_t id) {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    auto it = jobs_.find(id);
    if (it != jobs_.end()) it->second->exchange(true);
  }

  // Aborts every registered job and forgets them all.
  void abortAll() {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    for (auto& entry : jobs_) entry.second->exchange(true);
    jobs_.clear();
  }

 private:
  std::atomic<int32_t> nextJobId_{1};
  std::unordered_map<int32_t, AbortFlag> jobs_;
  std::mutex jobsMutex_;
};

// A promise already resolved with undefined.
Napi::Promise resolvedPromise(Napi::Env env);

// The "stop" of a job handle: sets the job's abort flag while the job is
// registered and returns a resolved promise. It holds the job table itself,
// so it keeps working after the context has been garbage-collected.
Napi::Function createStopFunction(Napi::Env env, std::shared_ptr<JobTable> jobs, int32_t jobId);
