/*
 * Opens up to two channels from a job's options and hands them from owner to owner, so that each
 * handle has a single object left to release it.
 */
#include "transcribe/job_callbacks.h"

#include <utility>

#include "utils/js_values.h"

namespace {

bool functionOption(Napi::Object options, const char* key, Napi::Function& function) {
  Napi::Value value = options.Get(key);
  if (whisper_utils::typeOf(value) != napi_function) return false;
  function = value.As<Napi::Function>();
  return true;
}

}  // namespace

// If opening the second channel throws, the destructor of callbacks releases the first.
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

// A plain copy would leave the handle in both objects and release it twice, so other is left with
// closed channels.
JobCallbacks::JobCallbacks(JobCallbacks&& other) noexcept
    : progress_(std::exchange(other.progress_, DeliveryChannel())),
      newSegments_(std::exchange(other.newSegments_, DeliveryChannel())) {}

JobCallbacks& JobCallbacks::operator=(JobCallbacks&& other) noexcept {
  if (this != &other) {
    // Channels already held must go first, or overwriting them would lose their handles.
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
