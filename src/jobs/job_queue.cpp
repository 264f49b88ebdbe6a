#include "jobs/job_queue.h"

#include <algorithm>
#include <utility>

#include "jobs/job_worker.h"
#include "platform/memory_trim.h"

namespace {

// Frees a model on a thread of the host's pool, then resolves the promises
// of the release() calls that wait for it. A teardown of the environment,
// when work can no longer be queued, frees it on the calling thread.
class ModelFreeWorker : public Napi::AsyncWorker {
 public:
  static void start(Napi::Env env, std::shared_ptr<void> model, std::vector<Napi::Promise::Deferred> released) {
    ModelFreeWorker* worker = nullptr;
    try {
      worker = new ModelFreeWorker(env, std::move(model), std::move(released));
      worker->Queue();
    } catch (...) {
      if (!worker) return;  // the model went with the arguments
      worker->model_.reset();
      worker->resolve();
      delete worker;
    }
  }

 protected:
  void Execute() override {
    model_.reset();
    platform::returnFreedMemory();
  }
  void OnOK() override { resolve(); }

 private:
  ModelFreeWorker(Napi::Env env, std::shared_ptr<void> model, std::vector<Napi::Promise::Deferred> released)
      : Napi::AsyncWorker(env, "WhisperModelFree"), model_(std::move(model)), released_(std::move(released)) {}

  void resolve() {
    for (auto& deferred : released_) {
      try {
        deferred.Resolve(deferred.Env().Undefined());
      } catch (const Napi::Error&) {
        // The environment is going away.
      }
    }
    released_.clear();
  }

  std::shared_ptr<void> model_;
  std::vector<Napi::Promise::Deferred> released_;
};

}  // namespace

// Cleanup hooks run in the reverse order of their registration, so this one
// runs before the host's own teardown of the module's environment, whose
// finalizers collect the contexts.
JobQueue::JobQueue(Napi::Env env, std::shared_ptr<void> model, int slots)
    : env_(env), model_(std::move(model)), busy_(static_cast<size_t>(std::max(slots, 1)), nullptr) {
  hooked_ = napi_add_env_cleanup_hook(env_, onTeardown, this) == napi_ok;
}

JobQueue::~JobQueue() {
  if (hooked_) napi_remove_env_cleanup_hook(env_, onTeardown, this);
}

void JobQueue::onTeardown(void* queue) {
  auto* self = static_cast<JobQueue*>(queue);
  self->hooked_ = false;
  self->tearingDown_ = true;
}

bool JobQueue::canStart(bool exclusive) const {
  if (exclusive) return running_ == 0;
  return std::find(busy_.begin(), busy_.end(), nullptr) != busy_.end();
}

void JobQueue::submit(JobWorker* job, bool exclusive) {
  if (waiting_.empty() && canStart(exclusive)) return run(job, exclusive);
  waiting_.push_back({job, exclusive});
}

void JobQueue::run(JobWorker* job, bool exclusive) {
  int slot = -1;
  if (exclusive) {
    std::fill(busy_.begin(), busy_.end(), job);
    slot = 0;
  } else {
    auto free = std::find(busy_.begin(), busy_.end(), nullptr);
    *free = job;
    slot = static_cast<int>(free - busy_.begin());
  }
  ++running_;
  try {
    job->runOnSlot(slot);
  } catch (...) {
    std::replace(busy_.begin(), busy_.end(), job, static_cast<JobWorker*>(nullptr));
    --running_;
    throw;
  }
}

void JobQueue::ended(JobWorker* job) {
  std::replace(busy_.begin(), busy_.end(), job, static_cast<JobWorker*>(nullptr));
  if (running_ > 0) --running_;
  startWaiting();
  freeModelIfIdle();
}

void JobQueue::startWaiting() {
  while (!waiting_.empty() && canStart(waiting_.front().exclusive)) {
    const Waiting next = waiting_.front();
    waiting_.pop_front();
    try {
      run(next.job, next.exclusive);
    } catch (const Napi::Error& error) {
      next.job->failToStart(error);
    }
  }
}

void JobQueue::startStopped() {
  std::deque<Waiting> kept;
  std::vector<JobWorker*> stopped;
  for (const Waiting& entry : waiting_) {
    if (entry.job->stopRequested()) {
      stopped.push_back(entry.job);
    } else {
      kept.push_back(entry);
    }
  }
  waiting_ = std::move(kept);
  for (JobWorker* job : stopped) {
    ++running_;
    try {
      job->runOnSlot(-1);
    } catch (const Napi::Error& error) {
      --running_;
      job->failToStart(error);
    }
  }
  // The front of the line may have been waiting behind a stopped job.
  startWaiting();
}

void JobQueue::close(const Napi::Promise::Deferred* released) {
  closed_ = true;
  if (released) {
    if (freed_) {
      released->Resolve(env_.Undefined());
    } else {
      released_.push_back(*released);
    }
  }
  freeModelIfIdle();
}

void JobQueue::freeModelIfIdle() {
  if (!closed_ || freed_ || running_ > 0 || !waiting_.empty()) return;
  freed_ = true;
  if (tearingDown_) {
    model_.reset();
    return;
  }
  ModelFreeWorker::start(env_, std::move(model_), std::move(released_));
  released_.clear();
}
