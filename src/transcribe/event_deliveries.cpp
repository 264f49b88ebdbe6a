/*
 * Turns the plain C++ data a delivery carries into JavaScript values and passes them to the
 * callback, with the values created only when run has an environment.
 */
#include "transcribe/event_deliveries.h"

#include <string>

void ProgressDelivery::run(Napi::Env env, Napi::Function callback) {
  callback.Call({Napi::Number::New(env, progress_)});
}

void NewSegmentsDelivery::run(Napi::Env env, Napi::Function callback) {
  std::string text;
  Napi::Array segments = Napi::Array::New(env, segments_.size());
  for (size_t i = 0; i < segments_.size(); ++i) {
    // Texts are joined without a separator, so " one" and " two" give " one two".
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
