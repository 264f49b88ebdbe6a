#pragma once
#include <napi.h>

#include <functional>
#include <memory>

// The promise of one job, settled once: normally through the settle callback
// that the job's worker calls, by the worker itself when that call fails
// before the promise was settled.
class JobSettlement {
 public:
  // `onSettle` runs once, when settling begins.
  explicit JobSettlement(Napi::Promise::Deferred deferred, std::function<void()> onSettle = {});

  // Resolves with `result` when `error` is null, rejects with `error`
  // otherwise. Only the first call settles. The host consumes the promise's
  // resolver even when settling fails, so a failed settle is not retried.
  void settle(Napi::Value error, Napi::Value result);
  // Rejects with `error` (whatever value it is) unless already settled.
  void reject(Napi::Value error);
  bool settled() const { return settled_; }

  // The settle callback: a JavaScript function of (error, result) calling settle.
  static Napi::Function callback(Napi::Env env, std::shared_ptr<JobSettlement> settlement);

 private:
  void begin();

  Napi::Promise::Deferred deferred_;
  std::function<void()> onSettle_;
  bool settled_ = false;
};
