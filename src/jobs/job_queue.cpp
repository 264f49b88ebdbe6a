#include "jobs/job_queue.h"

#include <algorithm>
#include <utility>

#include "errors/js_exception.h"
#include "jobs/job_worker.h"
#include "platform/memory_trim.h"

namespace {

void clearPendingException(napi_env env) {
  bool pending = false;
  napi_value ignored;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
}

// Frees a model on a thread of the host's pool, then resolves the promises
// of the release() calls that wait for it. When no work can be made or
// queued (a failing host, a teardown) the model is freed on the calling
// thread. A promise that cannot be resolved leaves the host's error pending.
class ModelFreeWorker : public Napi::AsyncWorker {
 public:
  static void start(Napi::Env env, std::shared_ptr<void>& model, std::vector<Napi::Promise::Deferred>& released) {
    ModelFreeWorker* worker = nullptr;
    try {
      worker = new ModelFreeWorker(env);
      worker->model_ = std::move(model);
      worker->released_ = std::move(released);
      worker->Queue();
    } catch (const Napi::Error&) {
      if (worker) {
        model = std::move(worker->model_);
        released = std::move(worker->released_);
        delete worker;
      }
      model.reset();
      platform::returnFreedMemory();
      resolve(env, released);
    }
  }

 protected:
  void Execute() override {
    model_.reset();
    platform::returnFreedMemory();
  }
  // Without a handle scope of its own (when none can be opened) the handles
  // stay in the host's callback scope.
  void OnWorkComplete(Napi::Env env, napi_status) override {
    napi_handle_scope scope = nullptr;
    if (napi_open_handle_scope(env, &scope) != napi_ok) {
      scope = nullptr;
      clearPendingException(env);
    }
    model_.reset();  // not freed when the work was cancelled
    resolve(env, released_);
    if (scope) napi_close_handle_scope(env, scope);
    Destroy();
  }

 private:
  explicit ModelFreeWorker(Napi::Env env) : Napi::AsyncWorker(env, "WhisperModelFree") {}

  static void resolve(Napi::Env env, std::vector<Napi::Promise::Deferred>& released) {
    for (auto& deferred : released) {
      try {
        deferred.Resolve(env.Undefined());
      } catch (const Napi::Error& error) {
        // The promise rejects with the failure instead; failing that, the
        // failure is left pending.
        try {
          deferred.Reject(error.Value());
        } catch (const Napi::Error&) {
          whisper_utils::throwToJavaScript(env, error);
        }
      }
    }
    released.clear();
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
  // During a teardown no work can be queued any more; a queue whose teardown
  // hook could not be added cannot tell a teardown from a release, and frees
  // at once as well.
  if (tearingDown_ || !hooked_) {
    model_.reset();
    if (!tearingDown_) {
      for (auto& deferred : released_) deferred.Resolve(env_.Undefined());
    }
    released_.clear();
    return;
  }
  ModelFreeWorker::start(env_, model_, released_);
}
