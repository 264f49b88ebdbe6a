/*
 * Settles a promise at most once: settle and reject both check the flag, which begin sets before
 * the deferred is touched.
 */
#include "jobs/job_settlement.h"

#include <utility>

#include "utils/js_values.h"

JobSettlement::JobSettlement(Napi::Promise::Deferred deferred, std::function<void()> onSettle)
    : deferred_(std::move(deferred)), onSettle_(std::move(onSettle)) {}

void JobSettlement::begin() {
  // Set first, so a throw from the hook or the deferred still counts as settled.
  settled_ = true;
  if (onSettle_) std::exchange(onSettle_, nullptr)();
}

void JobSettlement::settle(Napi::Value error, Napi::Value result) {
  if (settled_) return;
  // Only null means success: an undefined error rejects with undefined.
  if (whisper_utils::typeOf(error) != napi_null) return reject(error);
  begin();
  deferred_.Resolve(result);
}

void JobSettlement::reject(Napi::Value error) {
  if (settled_) return;
  begin();
  deferred_.Reject(error);
}

Napi::Function JobSettlement::callback(Napi::Env env, std::shared_ptr<JobSettlement> settlement) {
  return Napi::Function::New(env, [settlement = std::move(settlement)](const Napi::CallbackInfo& info) {
    if (info.Length() < 2) return;
    settlement->settle(info[0], info[1]);
  });
}
