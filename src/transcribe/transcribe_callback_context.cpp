#include "transcribe/transcribe_callback_context.h"

#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace {

// One lock and one wake-up for the final waits of all decodes, so that an
// environment's exit can end them. Never destroyed: decodes may still wait
// while static objects go away.
struct Waits {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_set<napi_env> exiting;
};

Waits& waits() {
  static Waits* instance = new Waits;
  return *instance;
}

}  // namespace

void TranscribeCallbackContext::deliveryFinished() {
  // Decremented under the mutex so that the final wait cannot miss the wake-up.
  std::lock_guard<std::mutex> lock(waits().mutex);
  pendingCalls.fetch_sub(1);
  waits().changed.notify_all();
}

void TranscribeCallbackContext::waitForDeliveries() {
  std::unique_lock<std::mutex> lock(waits().mutex);
  waits().changed.wait(lock, [this] { return pendingCalls.load() == 0 || waits().exiting.count(env_) != 0; });
}

void environmentExiting(napi_env env) {
  std::lock_guard<std::mutex> lock(waits().mutex);
  waits().exiting.insert(env);
  waits().changed.notify_all();
}

void environmentGone(napi_env env) {
  std::lock_guard<std::mutex> lock(waits().mutex);
  waits().exiting.erase(env);
}
