#include "utils/transcribe_result.h"

namespace whisper_utils {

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
