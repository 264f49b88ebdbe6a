#pragma once
#include <napi.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "transcribe/delivery.h"
#include "utils/transcript_segment.h"

// Calls "onProgress" with the library's percentage.
class ProgressDelivery : public Delivery {
 public:
  ProgressDelivery(std::shared_ptr<TranscribeCallbackContext> context, int progress)
      : Delivery(std::move(context)), progress_(progress) {}

 protected:
  void run(Napi::Env env, Napi::Function callback) override;

 private:
  int progress_;
};

// Calls "onNewSegments" with {"nNew", "totalNNew", "result", "segments"},
// built from segments copied while the library was paused in its hook.
class NewSegmentsDelivery : public Delivery {
 public:
  NewSegmentsDelivery(std::shared_ptr<TranscribeCallbackContext> context, int32_t nNew, int32_t total,
                      std::vector<whisper_utils::TranscriptSegment> segments)
      : Delivery(std::move(context)), nNew_(nNew), total_(total), segments_(std::move(segments)) {}

 protected:
  void run(Napi::Env env, Napi::Function callback) override;

 private:
  int32_t nNew_;
  int32_t total_;
  std::vector<whisper_utils::TranscriptSegment> segments_;
#ifdef WHISPER_NAPI_EVENT_TIMING
  // Benchmark builds only: when the hook queued the event, as "hookTimeNs".
  std::chrono::steady_clock::time_point queuedAt_ = std::chrono::steady_clock::now();
#endif
};
