#include "transcribe/transcribe_callback_context.h"

#include <chrono>

void TranscribeCallbackContext::deliveryFinished() {
  // Decremented under the mutex so that the final wait cannot miss the wake-up.
  std::lock_guard<std::mutex> lock(pendingMutex);
  pendingCalls.fetch_sub(1);
  pendingDone.notify_all();
}

void TranscribeCallbackContext::waitForDeliveries() {
  // Once aborted, the deliveries still queued call nothing, and they may
  // never run at all (the environment is going away), so the wait ends; the
  // flag is set without a wake-up, hence the short slices.
  std::unique_lock<std::mutex> lock(pendingMutex);
  while (!pendingDone.wait_for(lock, std::chrono::milliseconds(10),
                               [this] { return pendingCalls.load() == 0 || aborted(); })) {
  }
}
