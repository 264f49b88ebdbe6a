#include "utils/transcribe_result.h"

namespace whisper_utils {

Napi::Object createSegmentObject(Napi::Env env, const TranscriptSegment& segment) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("text", Napi::String::New(env, segment.text));
  object.Set("t0", Napi::Number::New(env, static_cast<double>(segment.t0 * 10)));
  object.Set("t1", Napi::Number::New(env, static_cast<double>(segment.t1 * 10)));
  return object;
}

Napi::Object createTranscribeResult(Napi::Env env, const std::vector<TranscriptSegment>& segments,
                                    const std::string& text, bool aborted) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("result", Napi::String::New(env, text));
  result.Set("isAborted", Napi::Boolean::New(env, aborted));
  Napi::Array array = Napi::Array::New(env);
  if (!aborted) {
    for (size_t i = 0; i < segments.size(); ++i) {
      array.Set(static_cast<uint32_t>(i), createSegmentObject(env, segments[i]));
    }
  }
  result.Set("segments", array);
  return result;
}

}  // namespace whisper_utils
