#pragma once
// The events of a transcription: the library's progress and new-segment hooks
// run on the decoding thread and queue deliveries, which call "onProgress" and
// "onNewSegments" on the JavaScript thread through thread-safe functions.
#include <napi.h>
#include <whisper.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "jobs/environment_jobs.h"
#include "transcribe/speech_only.h"
#include "utils/transcribe_result.h"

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

// The channels made for a job's "onProgress" and "onNewSegments" callbacks.
// Each one created is released exactly once: by release(), or by the
// destructor when the job never got that far.
class JobCallbacks {
 public:
  // Reads "onProgress", then "onNewSegments"; a value that is not a function
  // means no such callback.
  static JobCallbacks fromOptions(Napi::Env env, Napi::Object options);

  JobCallbacks() = default;
  JobCallbacks(JobCallbacks&& other) noexcept;
  JobCallbacks& operator=(JobCallbacks&& other) noexcept;
  JobCallbacks(const JobCallbacks&) = delete;
  JobCallbacks& operator=(const JobCallbacks&) = delete;
  ~JobCallbacks() { release(); }

  void release();

  const DeliveryChannel& progress() const { return progress_; }
  const DeliveryChannel& newSegments() const { return newSegments_; }

 private:
  DeliveryChannel progress_;
  DeliveryChannel newSegments_;
};

// What the hooks of one decode share with the deliveries they queue.
// Deliveries hold it too, so it outlives the decode until the last of them
// has finished.
class TranscribeCallbackContext : public std::enable_shared_from_this<TranscribeCallbackContext> {
 public:
  TranscribeCallbackContext(const JobCallbacks& callbacks, AbortFlag abortFlag, bool tdrzEnabled,
                            SpeechTimeline timeline)
      : progressTsfn(callbacks.progress()),
        newSegmentsTsfn(callbacks.newSegments()),
        abortFlag(std::move(abortFlag)),
        tdrzEnabled(tdrzEnabled),
        timeline(std::move(timeline)) {}

  bool aborted() const { return abortFlag->load(); }

  void deliveryQueued() { pendingCalls.fetch_add(1); }
  void deliveryFinished();
  // Returns once every queued delivery has finished, or the job is aborted.
  void waitForDeliveries();

  // Installs the hooks for the callbacks the job has; the other hook fields
  // stay as they are.
  void installHooks(whisper_full_params& params);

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

// Copies segments [from, to) of the most recent decode on `state` (null: the
// context's own state), clamped to the segments it has. With
// markSpeakerTurns, a segment followed by a speaker turn gets
// " [SPEAKER_TURN]" appended to its text.
std::vector<whisper_utils::TranscriptSegment> copySegments(whisper_context* context, whisper_state* state, int from,
                                                           int to, bool markSpeakerTurns);
