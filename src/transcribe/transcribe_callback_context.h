#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "jobs/environment_jobs.h"
#include "jobs/job_table.h"
#include "transcribe/delivery.h"
#include "transcribe/speech_only.h"

// What the library's progress and new-segment hooks of one decode share with
// the deliveries they queue. Deliveries hold it too, so it outlives the
// decode until the last of them has finished.
class TranscribeCallbackContext : public std::enable_shared_from_this<TranscribeCallbackContext> {
 public:
  TranscribeCallbackContext(DeliveryChannel progress, DeliveryChannel newSegments, AbortFlag abortFlag,
                            bool tdrzEnabled, SpeechTimeline timeline)
      : progressTsfn(progress),
        newSegmentsTsfn(newSegments),
        abortFlag(std::move(abortFlag)),
        tdrzEnabled(tdrzEnabled),
        timeline(std::move(timeline)) {}

  bool aborted() const { return abortFlag->load(); }

  void deliveryQueued() { pendingCalls.fetch_add(1); }
  void deliveryFinished();
  // Returns once every queued delivery has finished, or the job is aborted.
  void waitForDeliveries();

  const DeliveryChannel progressTsfn;     // closed when there is no "onProgress"
  const DeliveryChannel newSegmentsTsfn;  // closed when there is no "onNewSegments"
  const AbortFlag abortFlag;
  // Segments the library has reported so far; decoding thread only.
  int32_t totalSegments = 0;
  const bool tdrzEnabled;
  // Segment times of a speech-only decode go through it.
  const SpeechTimeline timeline;

 private:
  std::atomic<int32_t> pendingCalls{0};
  std::mutex pendingMutex;
  std::condition_variable pendingDone;
};
