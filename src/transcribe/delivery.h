#pragma once
#include <napi.h>

#include <cstddef>
#include <memory>

class TranscribeCallbackContext;

// One event queued from the decoding thread and run once on the JavaScript
// thread. It counts as pending from construction to destruction, so a
// delivery that is dropped, torn down or whose callback throws still lets the
// decode's final wait end.
class Delivery {
 public:
  explicit Delivery(std::shared_ptr<TranscribeCallbackContext> context);
  virtual ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Calls the JavaScript callback unless the job has been cancelled.
  void runUnlessAborted(Napi::Env env, Napi::Function callback);

 protected:
  virtual void run(Napi::Env env, Napi::Function callback) = 0;

 private:
  std::shared_ptr<TranscribeCallbackContext> context_;
};

// The thread-safe function's call routine: takes ownership of the delivery
// and runs it, or only destroys it when the function is being torn down.
void runDelivery(Napi::Env env, Napi::Function callback, std::nullptr_t* context, Delivery* delivery);

using DeliveryTsfn = Napi::TypedThreadSafeFunction<std::nullptr_t, Delivery, runDelivery>;
