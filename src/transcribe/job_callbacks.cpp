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

void releaseOnce(DeliveryChannel& channel, bool& created) {
  if (created) channel.release();
  created = false;
}

}  // namespace

JobCallbacks JobCallbacks::fromOptions(Napi::Env env, Napi::Object options) {
  JobCallbacks callbacks;
  Napi::Function function;
  if (functionOption(options, "onProgress", function)) {
    callbacks.progress_ = DeliveryChannel::create(env, function, "WhisperProgressCallback");
    callbacks.hasProgress_ = true;
  }
  if (functionOption(options, "onNewSegments", function)) {
    callbacks.newSegments_ = DeliveryChannel::create(env, function, "WhisperNewSegmentsCallback");
    callbacks.hasNewSegments_ = true;
  }
  return callbacks;
}

JobCallbacks::JobCallbacks(JobCallbacks&& other) noexcept
    : progress_(std::exchange(other.progress_, DeliveryChannel())),
      newSegments_(std::exchange(other.newSegments_, DeliveryChannel())),
      hasProgress_(std::exchange(other.hasProgress_, false)),
      hasNewSegments_(std::exchange(other.hasNewSegments_, false)) {}

JobCallbacks& JobCallbacks::operator=(JobCallbacks&& other) noexcept {
  if (this != &other) {
    release();
    progress_ = std::exchange(other.progress_, DeliveryChannel());
    newSegments_ = std::exchange(other.newSegments_, DeliveryChannel());
    hasProgress_ = std::exchange(other.hasProgress_, false);
    hasNewSegments_ = std::exchange(other.hasNewSegments_, false);
  }
  return *this;
}

void JobCallbacks::release() {
  releaseOnce(progress_, hasProgress_);
  releaseOnce(newSegments_, hasNewSegments_);
}
