#include "transcribe/delivery.h"

#include <utility>

#include "transcribe/transcribe_callback_context.h"
#include "utils/js_exception.h"

Delivery::Delivery(std::shared_ptr<TranscribeCallbackContext> context) : context_(std::move(context)) {
  context_->deliveryQueued();
}

Delivery::~Delivery() { context_->deliveryFinished(); }

void Delivery::runUnlessAborted(Napi::Env env, Napi::Function callback) {
  if (!context_->aborted()) run(env, callback);
}

void runDelivery(Napi::Env env, Napi::Function callback, std::nullptr_t*, Delivery* delivery) {
  std::unique_ptr<Delivery> owned(delivery);
  if (static_cast<napi_env>(env) == nullptr || callback.IsEmpty()) return;
  try {
    owned->runUnlessAborted(env, callback);
  } catch (const Napi::Error& error) {
    // A throwing callback becomes the host's uncaught exception.
    whisper_utils::throwToJavaScript(env, error);
  }
}
