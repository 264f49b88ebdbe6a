#pragma once
#include <napi.h>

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

// A thread-safe function whose queued calls are deliveries. Its call routine
// takes ownership of each delivery and runs it, or only destroys it when the
// function is being torn down.
class DeliveryChannel {
 public:
  DeliveryChannel() = default;
  static DeliveryChannel create(Napi::Env env, Napi::Function callback, const char* resourceName);

  bool isOpen() const { return handle_ != nullptr; }
  // Queues without blocking; a delivery that cannot be queued is destroyed.
  void post(Delivery* delivery) const;
  // Releases the thread-safe function on the JavaScript thread; the channel
  // is closed afterwards. A release the host refuses still leaves the
  // function unable to keep the event loop alive.
  void release();

 private:
  DeliveryChannel(napi_env env, napi_threadsafe_function handle) : env_(env), handle_(handle) {}

  napi_env env_ = nullptr;
  napi_threadsafe_function handle_ = nullptr;
};
