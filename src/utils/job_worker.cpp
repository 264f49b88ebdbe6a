/*
 * Runs a job on a worker-pool thread and brings its outcome back to a promise. A failure caught in
 * OnExecute becomes the text in error_, which complete reads later on the JavaScript thread to
 * choose between OnOK and OnError. start registers the job's abort flag, and OnWorkComplete takes
 * it out again before anything is settled.
 */
#include "utils/job_worker.h"

#include <exception>
#include <utility>

#include "utils/js_exception.h"

JobWorker::JobWorker(const Napi::Function& settleCallback, std::shared_ptr<JobSettlement> settlement,
                     AbortFlag abortFlag)
    : Napi::AsyncWorker(settleCallback),
      settlement_(std::move(settlement)),
      abortFlag_(std::move(abortFlag)),
      environmentJobs_(EnvironmentJobs::of(Env())) {}

void JobWorker::start() {
  environmentJobs_->add(abortFlag_);
  // If Queue throws, OnWorkComplete never runs, so the flag has to be removed here.
  try {
    Queue();
  } catch (...) {
    environmentJobs_->remove(abortFlag_);
    throw;
  }
}


// complete takes an empty error_ for success, so an empty message must be replaced.
void JobWorker::fail(const std::string& message) { error_ = message.empty() ? "Unknown error" : message; }

void JobWorker::OnExecute(Napi::Env) {
  try {
    Execute();
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void JobWorker::OnWorkComplete(Napi::Env env, napi_status status) {
  environmentJobs_->remove(abortFlag_);
  if (status != napi_cancelled) complete(env);
  // Destroy frees the worker, so no member may be touched after it.
  Destroy();
}

void JobWorker::complete(Napi::Env env) {
  napi_handle_scope scope = nullptr;
  if (napi_open_handle_scope(env, &scope) != napi_ok) scope = nullptr;
  try {
    if (error_.empty()) {
      OnOK();
    } else {
      OnError(Napi::Error::New(env, error_));
    }
  } catch (const Napi::Error& failure) {
    settleOrThrow(env, failure);
  } catch (const std::exception& failure) {
    try {
      settleOrThrow(env, Napi::Error::New(env, failure.what()));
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
  // A promise settles once; after that a failure can only surface as a pending exception.
  if (settlement_->settled()) return whisper_utils::throwToJavaScript(env, failure);
  try {
    settlement_->reject(failure.Value());
  } catch (const Napi::Error& settleFailure) {
    whisper_utils::throwToJavaScript(env, settleFailure);
  } catch (...) {
  }
}
