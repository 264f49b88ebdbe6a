#include "vad/whisper_vad_worker.h"

#include <mutex>

#include "utils/js_exception.h"

WhisperVadWorker::WhisperVadWorker(const Napi::Function& callback, std::shared_ptr<WhisperVadSession> session,
                                   std::vector<float> audio, const whisper_vad_params& params)
    : Napi::AsyncWorker(callback), session(std::move(session)), audio(std::move(audio)), params(params) {}

void WhisperVadWorker::Execute() {
  if (!session || !session->vadContext) return SetError("Invalid VAD context");
  if (audio.empty()) return SetError("Empty audio data");
  std::lock_guard<std::mutex> lock(session->mutex);
  segments = detectSpeechSegments(session->vadContext, params, audio);
}

namespace {

Napi::Array rangesArray(Napi::Env env, const std::vector<SpeechSegment>& segments) {
  Napi::Array result = Napi::Array::New(env, segments.size());
  for (uint32_t i = 0; i < segments.size(); ++i) {
    Napi::Object range = Napi::Object::New(env);
    range.Set("t0", Napi::Number::New(env, segments[i].first));
    range.Set("t1", Napi::Number::New(env, segments[i].second));
    result.Set(i, range);
  }
  return result;
}

}  // namespace

// A failure to settle (the environment is being torn down) must not leave
// these callbacks as a C++ exception.
void WhisperVadWorker::OnOK() {
  Napi::Env env = Env();
  try {
    Callback().Call({env.Null(), rangesArray(env, segments)});
  } catch (const Napi::Error& error) {
    whisper_utils::throwToJavaScript(env, error);
  }
}

void WhisperVadWorker::OnError(const Napi::Error& error) {
  try {
    Callback().Call({error.Value(), Env().Undefined()});
  } catch (const Napi::Error& failure) {
    whisper_utils::throwToJavaScript(Env(), failure);
  }
}
