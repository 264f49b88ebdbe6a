#include "vad/whisper_vad_worker.h"

#include <mutex>

WhisperVadWorker::WhisperVadWorker(const Napi::Function& callback, std::shared_ptr<WhisperVadSession> session,
                                   std::vector<float> audio, const whisper_vad_params& params)
    : Napi::AsyncWorker(callback), session(std::move(session)), audio(std::move(audio)), params(params) {}

void WhisperVadWorker::Execute() {
  if (!session || !session->vadContext) return SetError("Invalid VAD context");
  if (audio.empty()) return SetError("Empty audio data");
  std::lock_guard<std::mutex> lock(session->mutex);
  segments = detectSpeechSegments(session->vadContext, params, audio);
}

void WhisperVadWorker::OnOK() {
  Napi::Env env = Env();
  Napi::Array result = Napi::Array::New(env, segments.size());
  for (uint32_t i = 0; i < segments.size(); ++i) {
    Napi::Object range = Napi::Object::New(env);
    range.Set("t0", Napi::Number::New(env, segments[i].first));
    range.Set("t1", Napi::Number::New(env, segments[i].second));
    result.Set(i, range);
  }
  Callback().Call({env.Null(), result});
}

void WhisperVadWorker::OnError(const Napi::Error& error) { Callback().Call({error.Value(), Env().Undefined()}); }
