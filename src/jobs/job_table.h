#pragma once
#include <napi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "jobs/environment_jobs.h"
#include "jobs/job_queue.h"

// The abort flags of a context's registered jobs. Shared by the context and
// by each job's stop function and settle callback, so that these keep
// working after the context itself has been garbage-collected. A stop is
// passed on to the context's queue, where a job stopped while it waits
// starts at once so as to settle.
class JobTable {
 public:
  // The queue of the context's jobs (JavaScript thread).
  void attach(const std::shared_ptr<JobQueue>& queue) { queue_ = queue; }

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

  // Sets the abort flag of a registered job; an unknown id changes nothing
  // (JavaScript thread).
  void abort(int32_t id) {
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      auto it = jobs_.find(id);
      if (it == jobs_.end()) return;
      it->second->exchange(true);
    }
    startStopped();
  }

  // Aborts every registered job and forgets them all (JavaScript thread).
  void abortAll() {
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      for (auto& entry : jobs_) entry.second->exchange(true);
      jobs_.clear();
    }
    startStopped();
  }

 private:
  void startStopped() {
    if (auto queue = queue_.lock()) queue->startStopped();
  }

  std::weak_ptr<JobQueue> queue_;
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
