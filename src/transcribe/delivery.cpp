#include "transcribe/delivery.h"

#include <cstddef>
#include <utility>

#include "errors/js_exception.h"
#include "transcribe/transcribe_callback_context.h"

Delivery::Delivery(std::shared_ptr<TranscribeCallbackContext> context) : context_(std::move(context)) {
  context_->deliveryQueued();
}

Delivery::~Delivery() { context_->deliveryFinished(); }

void Delivery::runUnlessAborted(Napi::Env env, Napi::Function callback) {
  if (!context_->aborted()) run(env, callback);
}

namespace {

void runDelivery(Napi::Env env, Napi::Function callback, std::nullptr_t*, Delivery* delivery) {
  std::unique_ptr<Delivery> owned(delivery);
  if (static_cast<napi_env>(env) == nullptr || callback.IsEmpty()) return;
  try {
    owned->runUnlessAborted(env, callback);
  } catch (const Napi::Error& error) {
    // A throwing callback becomes the host's uncaught exception; the job goes on.
    whisper_utils::reportUncaught(env, error);
  }
}

// Internal linkage keeps the call routine a constant template argument also
// for compilers that instrument function addresses (UBSan).
using DeliveryTsfn = Napi::TypedThreadSafeFunction<std::nullptr_t, Delivery, runDelivery>;

}  // namespace

DeliveryChannel DeliveryChannel::create(Napi::Env env, Napi::Function callback, const char* resourceName) {
  return DeliveryChannel(env, DeliveryTsfn::New(env, callback, resourceName, 0, 1));
}

void DeliveryChannel::post(Delivery* delivery) const {
  if (napi_call_threadsafe_function(handle_, delivery, napi_tsfn_nonblocking) != napi_ok) delete delivery;
}

void DeliveryChannel::release() {
  if (handle_ && napi_release_threadsafe_function(handle_, napi_tsfn_release) != napi_ok) {
    napi_unref_threadsafe_function(env_, handle_);
  }
  handle_ = nullptr;
}
