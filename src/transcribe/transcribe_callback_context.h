#pragma once
#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "transcribe/delivery.h"
#include "transcribe/job_table.h"
#include "transcribe/speech_only.h"

// What the library's progress and new-segment hooks of one decode share with
// the deliveries they queue. Deliveries hold it too, so it outlives the
// decode until the last of them has finished.
class TranscribeCallbackContext : public std::enable_shared_from_this<TranscribeCallbackContext> {
 public:
  // `env` is the environment whose JavaScript thread runs the deliveries.
  TranscribeCallbackContext(napi_env env, DeliveryChannel progress, DeliveryChannel newSegments, AbortFlag abortFlag,
                            bool tdrzEnabled, SpeechTimeline timeline)
      : progressTsfn(progress), newSegmentsTsfn(newSegments), abortFlag(std::move(abortFlag)),
        tdrzEnabled(tdrzEnabled), timeline(std::move(timeline)), env_(env) {}

  bool aborted() const { return abortFlag->load(); }

  void deliveryQueued() { pendingCalls.fetch_add(1); }
  void deliveryFinished();
  // Returns once every queued delivery has finished, or once the environment
  // has announced its exit: then the deliveries never run, and the host,
  // ending the process, waits for this thread.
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
  const napi_env env_;
};

// The environment's 'exit' event has been emitted (process.exit(), an
// uncaught exception, or the end of its event loop): decodes waiting for its
// deliveries stop waiting. JavaScript thread of `env`.
void environmentExiting(napi_env env);
// The environment has been torn down; another may get its address.
void environmentGone(napi_env env);
