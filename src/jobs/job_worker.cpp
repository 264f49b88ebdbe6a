/*
 * Carries a job from start to settlement. start registers the abort flag and submits to the queue,
 * which calls runOnSlot when the job may go to the pool. OnExecute does the work there and records
 * a thrown exception; OnWorkComplete, back on the JavaScript thread, unregisters the flag, frees
 * the slot, then settles and destroys the worker.
 */
#include "jobs/job_worker.h"

#include <exception>
#include <utility>

#include "errors/js_exception.h"

JobWorker::JobWorker(const Napi::Function& settleCallback, std::shared_ptr<JobSettlement> settlement,
                     AbortFlag abortFlag)
    : Napi::AsyncWorker(settleCallback),
      settlement_(std::move(settlement)),
      abortFlag_(std::move(abortFlag)),
      environmentJobs_(EnvironmentJobs::of(Env())) {}

void JobWorker::start(std::shared_ptr<JobQueue> queue) {
  queue_ = std::move(queue);
  environmentJobs_->add(abortFlag_);
  try {
    queue_->submit(this, exclusive());
  } catch (...) {
    // submit throws when a job that could start at once is refused; no completion will follow, so
    // the flag must be withdrawn here.
    environmentJobs_->remove(abortFlag_);
    throw;
  }
}

void JobWorker::runOnSlot(int slot) {
  // Stored before Queue, since a pool thread may read the slot as soon as the job is queued.
  slot_ = slot;
  Queue();
}

void JobWorker::failToStart(const Napi::Error& error) {
  environmentJobs_->remove(abortFlag_);
  queue_->ended(this);
  settleOrThrow(Env(), error);
  Destroy();
}

void JobWorker::fail(whisper_utils::ErrorDetail failure) {
  // An empty message means success to complete, so a failure without text would otherwise end in
  // OnOK.
  if (failure.message.empty()) failure.message = "Unknown error";
  failure_ = std::move(failure);
}

bool JobWorker::failWithRequestError() {
  if (requestError_.IsEmpty()) return false;
  failedByRequest_ = true;
  // complete tests failedByRequest_ first, so OnError gets the kept error itself and not this
  // detail.
  failure_ = {"request failed", whisper_utils::error_code::kRequest, ""};
  return true;
}

void JobWorker::OnExecute(Napi::Env) {
  try {
    Execute();
  } catch (const std::exception& e) {
    fail(whisper_utils::detailOf(e));
  }
}

// The next job of the context starts before this one settles, as soon as
// its slot is free.
void JobWorker::OnWorkComplete(Napi::Env env, napi_status status) {
  environmentJobs_->remove(abortFlag_);
  queue_->ended(this);
  if (status != napi_cancelled) complete(env);
  Destroy();
}

void JobWorker::complete(Napi::Env env) {
  napi_handle_scope scope = nullptr;
  if (napi_open_handle_scope(env, &scope) != napi_ok) scope = nullptr;
  try {
    if (failedByRequest_) {
      OnError(requestError_);
    } else if (failure_.message.empty()) {
      OnOK();
    } else {
      OnError(whisper_utils::createError(env, failure_));
    }
  } catch (const Napi::Error& failure) {
    settleOrThrow(env, failure);
  } catch (const std::exception& failure) {
    try {
      settleOrThrow(env, whisper_utils::createError(env, whisper_utils::detailOf(failure)));
    } catch (...) {
      // Not even an Error could be made: the environment is going away.
    }
  }
  if (scope) napi_close_handle_scope(env, scope);
}

void JobWorker::settle(Napi::Value error, Napi::Value result) {
  try {
    Callback().Call({error, result});
  } catch (const Napi::Error& failure) {
    settleOrThrow(Env(), failure);
  }
}

void JobWorker::settleOrThrow(Napi::Env env, const Napi::Error& failure) noexcept {
  // A settled promise can no longer carry the error, so it is raised as a JavaScript exception.
  if (settlement_->settled()) return whisper_utils::throwToJavaScript(env, failure);
  try {
    settlement_->reject(failure.Value());
  } catch (const Napi::Error& settleFailure) {
    whisper_utils::throwToJavaScript(env, settleFailure);
  } catch (...) {
  }
}
