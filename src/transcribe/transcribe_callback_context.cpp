#include "transcribe/transcribe_callback_context.h"

void TranscribeCallbackContext::deliveryFinished() {
  // Decremented under the mutex so that the final wait cannot miss the wake-up.
  std::lock_guard<std::mutex> lock(pendingMutex);
  pendingCalls.fetch_sub(1);
  pendingDone.notify_all();
}

void TranscribeCallbackContext::waitForDeliveries() {
  std::unique_lock<std::mutex> lock(pendingMutex);
  pendingDone.wait(lock, [this] { return pendingCalls.load() == 0; });
}
