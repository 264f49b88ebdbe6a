/*
 * Turns a segment into a JavaScript object with its text and its times, multiplied by ten: 123
 * units become 1230 ms.
 */
#include "utils/transcript_segment.h"

namespace whisper_utils {

Napi::Object createSegmentObject(Napi::Env env, const TranscriptSegment& segment) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("text", Napi::String::New(env, segment.text));
  object.Set("t0", Napi::Number::New(env, static_cast<double>(segment.t0 * 10)));
  object.Set("t1", Napi::Number::New(env, static_cast<double>(segment.t1 * 10)));
  return object;
}

}  // namespace whisper_utils
