/*
 * Carries one detection from audio to settled promise in two stages. Execute loads the samples,
 * runs the model and leaves the ranges in `segments`; it touches no JavaScript value. OnOK or
 * OnError then settles the job, and only there are the ranges turned into JavaScript objects.
 */
#include "vad/whisper_vad_worker.h"

#include <atomic>
#include <utility>

#include "errors/js_exception.h"

namespace {
const whisper_utils::ErrorDetail kCancelled{"Detection cancelled", whisper_utils::error_code::kCancelled, ""};
}  // namespace

WhisperVadWorker::WhisperVadWorker(const Napi::Function& callback, std::shared_ptr<JobSettlement> settlement,
                                   WhisperVadSession* session, JobAudio audio, const whisper_vad_params& params,
                                   AbortFlag abortFlag)
    : JobWorker(callback, std::move(settlement), std::move(abortFlag)),
      session(session),
      audio(std::move(audio)),
      params(params) {}

void WhisperVadWorker::Execute() {
  const bool loaded = audio.load([this] { return aborted(); });
  // A request error is tested first, so it wins over a released context and a cancellation. A load
  // that returns false without one counts as cancelled.
  if (failWithRequestError()) return;
  if (!session) return fail({"Invalid VAD context", whisper_utils::error_code::kReleased, ""});
  if (!loaded || aborted()) return fail(kCancelled);
  if (audio.samples().empty()) return fail({"Empty audio data", whisper_utils::error_code::kEmptyAudio, ""});
  segments = detectSpeechSegments(session->vadContext, params, audio.samples(), abortFlag().get());
  // A detection stopped by the flag returns the same empty vector as silence, so the flag decides
  // between failure and an empty result.
  if (aborted()) return fail(kCancelled);
}

namespace {

Napi::Array rangesArray(Napi::Env env, const std::vector<SpeechSegment>& segments) {
  Napi::Array result = Napi::Array::New(env, segments.size());
  for (uint32_t i = 0; i < segments.size(); ++i) {
    Napi::Object range = Napi::Object::New(env);
    // Times stay in hundredths of a second: a `t0` of 150 means 1.5 s.
    range.Set("t0", Napi::Number::New(env, segments[i].first));
    range.Set("t1", Napi::Number::New(env, segments[i].second));
    result.Set(i, range);
  }
  return result;
}

}  // namespace

// A failure building the ranges rejects the job's promise with it (JobWorker).
void WhisperVadWorker::OnOK() {
  Napi::Env env = Env();
  // The flag can be set after Execute's last test and before this runs; finished ranges are then
  // dropped.
  if (aborted()) return settle(whisper_utils::createError(env, kCancelled).Value(), env.Null());
  settle(env.Null(), rangesArray(env, segments));
}

void WhisperVadWorker::OnError(const Napi::Error& error) { settle(error.Value(), Env().Undefined()); }
