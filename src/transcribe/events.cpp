#include "transcribe/events.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include "errors/js_exception.h"
#include "utils/js_values.h"

// Deliveries and their channel.

Delivery::Delivery(std::shared_ptr<TranscribeCallbackContext> context) : context_(std::move(context)) {
  context_->deliveryQueued();
}

Delivery::~Delivery() { context_->deliveryFinished(); }

void Delivery::runUnlessAborted(Napi::Env env, Napi::Function callback) {
  if (!context_->aborted()) run(env, callback);
}

namespace {

void runDelivery(Napi::Env env, Napi::Function callback, std::nullptr_t*, Delivery* delivery) {
  std::unique_ptr<Delivery> owned(delivery);
  if (static_cast<napi_env>(env) == nullptr || callback.IsEmpty()) return;
  try {
    owned->runUnlessAborted(env, callback);
  } catch (const Napi::Error& error) {
    // A throwing callback becomes the host's uncaught exception; the job goes on.
    whisper_utils::reportUncaught(env, error);
  }
}

// Internal linkage keeps the call routine a constant template argument also
// for compilers that instrument function addresses (UBSan).
using DeliveryTsfn = Napi::TypedThreadSafeFunction<std::nullptr_t, Delivery, runDelivery>;

// Calls "onProgress" with the library's percentage.
class ProgressDelivery : public Delivery {
 public:
  ProgressDelivery(std::shared_ptr<TranscribeCallbackContext> context, int progress)
      : Delivery(std::move(context)), progress_(progress) {}

 protected:
  void run(Napi::Env env, Napi::Function callback) override { callback.Call({Napi::Number::New(env, progress_)}); }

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
  void run(Napi::Env env, Napi::Function callback) override {
    std::string text;
    Napi::Array segments = Napi::Array::New(env, segments_.size());
    for (size_t i = 0; i < segments_.size(); ++i) {
      text += segments_[i].text;
      segments.Set(static_cast<uint32_t>(i), whisper_utils::createSegmentObject(env, segments_[i]));
    }
    Napi::Object event = Napi::Object::New(env);
    event.Set("nNew", Napi::Number::New(env, nNew_));
    event.Set("totalNNew", Napi::Number::New(env, total_));
    event.Set("result", Napi::String::New(env, text));
    event.Set("segments", segments);
#ifdef WHISPER_NAPI_EVENT_TIMING
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(queuedAt_.time_since_epoch()).count();
    event.Set("hookTimeNs", Napi::Number::New(env, static_cast<double>(ns)));
#endif
    callback.Call({event});
  }

 private:
  int32_t nNew_;
  int32_t total_;
  std::vector<whisper_utils::TranscriptSegment> segments_;
#ifdef WHISPER_NAPI_EVENT_TIMING
  // Benchmark builds only: when the hook queued the event, as "hookTimeNs".
  std::chrono::steady_clock::time_point queuedAt_ = std::chrono::steady_clock::now();
#endif
};

}  // namespace

DeliveryChannel DeliveryChannel::create(Napi::Env env, Napi::Function callback, const char* resourceName) {
  return DeliveryChannel(env, DeliveryTsfn::New(env, callback, resourceName, 0, 1));
}

void DeliveryChannel::post(Delivery* delivery) const {
  if (napi_call_threadsafe_function(handle_, delivery, napi_tsfn_nonblocking) != napi_ok) delete delivery;
}

void DeliveryChannel::release() {
  if (handle_) whisper_utils::releaseThreadsafeFunction(env_, handle_);
  handle_ = nullptr;
}

// The job's callbacks.

namespace {

bool functionOption(Napi::Object options, const char* key, Napi::Function& function) {
  Napi::Value value = options.Get(key);
  if (whisper_utils::typeOf(value) != napi_function) return false;
  function = value.As<Napi::Function>();
  return true;
}

}  // namespace

JobCallbacks JobCallbacks::fromOptions(Napi::Env env, Napi::Object options) {
  JobCallbacks callbacks;
  Napi::Function function;
  if (functionOption(options, "onProgress", function)) {
    callbacks.progress_ = DeliveryChannel::create(env, function, "WhisperProgressCallback");
  }
  if (functionOption(options, "onNewSegments", function)) {
    callbacks.newSegments_ = DeliveryChannel::create(env, function, "WhisperNewSegmentsCallback");
  }
  return callbacks;
}

JobCallbacks::JobCallbacks(JobCallbacks&& other) noexcept
    : progress_(std::exchange(other.progress_, DeliveryChannel())),
      newSegments_(std::exchange(other.newSegments_, DeliveryChannel())) {}

JobCallbacks& JobCallbacks::operator=(JobCallbacks&& other) noexcept {
  if (this != &other) {
    release();
    progress_ = std::exchange(other.progress_, DeliveryChannel());
    newSegments_ = std::exchange(other.newSegments_, DeliveryChannel());
  }
  return *this;
}

void JobCallbacks::release() {
  progress_.release();
  newSegments_.release();
}

// The decode's side: the hooks and the final wait.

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

namespace {

void progressHook(whisper_context*, whisper_state*, int progress, void* userData) {
  auto* context = static_cast<TranscribeCallbackContext*>(userData);
  if (context->aborted() || !context->progressTsfn.isOpen()) return;
  try {
    context->progressTsfn.post(new ProgressDelivery(context->shared_from_this(), progress));
  } catch (const std::bad_alloc&) {
    // The event is dropped, as one that cannot be queued.
  }
}

// The library is paused here, so its segments are copied now rather than
// read later on the JavaScript thread while it goes on decoding.
void newSegmentHook(whisper_context* ctx, whisper_state* state, int nNew, void* userData) {
  auto* context = static_cast<TranscribeCallbackContext*>(userData);
  if (context->aborted()) return;
  context->totalSegments += nNew;
  if (!context->newSegmentsTsfn.isOpen()) return;
  const int32_t total = context->totalSegments;
  try {
    auto segments = copySegments(ctx, state, total - nNew, total, context->tdrzEnabled);
    context->timeline.mapSegments(segments);
    context->newSegmentsTsfn.post(
        new NewSegmentsDelivery(context->shared_from_this(), nNew, total, std::move(segments)));
  } catch (const std::bad_alloc&) {
    // The event is dropped, as one that cannot be queued.
  }
}

}  // namespace

void TranscribeCallbackContext::installHooks(whisper_full_params& params) {
  if (progressTsfn.isOpen()) {
    params.progress_callback = progressHook;
    params.progress_callback_user_data = this;
  }
  if (newSegmentsTsfn.isOpen()) {
    params.new_segment_callback = newSegmentHook;
    params.new_segment_callback_user_data = this;
  }
}

std::vector<whisper_utils::TranscriptSegment> copySegments(whisper_context* context, whisper_state* state, int from,
                                                           int to, bool markSpeakerTurns) {
  from = std::max(from, 0);
  to = std::min(to, state ? whisper_full_n_segments_from_state(state) : whisper_full_n_segments(context));
  std::vector<whisper_utils::TranscriptSegment> segments;
  if (to <= from) return segments;
  segments.reserve(static_cast<size_t>(to - from));
  for (int i = from; i < to; ++i) {
    whisper_utils::TranscriptSegment segment;
    segment.text =
        state ? whisper_full_get_segment_text_from_state(state, i) : whisper_full_get_segment_text(context, i);
    const bool turn = state ? whisper_full_get_segment_speaker_turn_next_from_state(state, i)
                            : whisper_full_get_segment_speaker_turn_next(context, i);
    if (markSpeakerTurns && turn) segment.text += " [SPEAKER_TURN]";
    segment.t0 = state ? whisper_full_get_segment_t0_from_state(state, i) : whisper_full_get_segment_t0(context, i);
    segment.t1 = state ? whisper_full_get_segment_t1_from_state(state, i) : whisper_full_get_segment_t1(context, i);
    segments.push_back(std::move(segment));
  }
  return segments;
}
