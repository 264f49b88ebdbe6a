#include "transcribe/transcribe_worker.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "errors/js_exception.h"
#include "transcribe/decode_guards.h"
#include "transcribe/events.h"
#include "utils/transcribe_result.h"

namespace {
const whisper_utils::ErrorDetail kCancelled{"Transcription cancelled", whisper_utils::error_code::kCancelled, ""};
const whisper_utils::ErrorDetail kReleased{"Invalid whisper context", whisper_utils::error_code::kReleased, ""};
}  // namespace

WhisperTranscribeWorker::WhisperTranscribeWorker(const Napi::Function& settleCallback,
                                                 std::shared_ptr<JobSettlement> settlement,
                                                 std::shared_ptr<WhisperSession> session, JobAudio&& audio,
                                                 whisper_utils::FullParams&& params, int32_t nProcessors,
                                                 AbortFlag abortFlag, JobCallbacks&& callbacks)
    : JobWorker(settleCallback, std::move(settlement), std::move(abortFlag)),
      session_(std::move(session)),
      audio_(std::move(audio)),
      params_(std::move(params)),
      nProcessors_(nProcessors),
      callbacks_(std::move(callbacks)) {}

// The failures come in the order in which the request met them before files
// were decoded here: the file's, the options', a context released meanwhile,
// then a stop.
void WhisperTranscribeWorker::Execute() {
  const bool loaded = audio_.load([this] { return aborted(); });
  if (failWithRequestError()) return;
  if (!session_ || !session_->context) return fail(kReleased);
  if (!loaded || aborted()) return fail(kCancelled);
  boundDecodeParams(params_.fields(), audio_.samples().size());
  if (speechOnly()) {
    cutToSpeechOnly();
    if (aborted()) return fail(kCancelled);
    if (audio_.samples().empty()) return;
  }
  const size_t nSamples = audio_.samples().size();
  const auto& fields = params_.fields();
  if (!everyDecodedPartIsLongEnough(static_cast<int64_t>(nSamples), fields.offset_ms, nProcessors_)) return;

  std::lock_guard<std::mutex> lock(session_->mutex);
  if (aborted()) return fail(kCancelled);
  decodeLocked();
}

// The detection runs before the decode waits for the session, outside of
// its lock. The offset and duration choose the audio it looks at; the
// decode then takes all of the speech found there.
void WhisperTranscribeWorker::cutToSpeechOnly() {
  auto& fields = params_.fields();
  const size_t first = static_cast<size_t>(fields.offset_ms) * WHISPER_SAMPLE_RATE / 1000;
  const size_t last = fields.duration_ms > 0
                          ? first + static_cast<size_t>(fields.duration_ms) * WHISPER_SAMPLE_RATE / 1000
                          : audio_.samples().size();
  SpeechOnlyAudio speech =
      cutToSpeech(params_.vadModelPath(), fields.vad_params, audio_.samples(), first, last, abortFlag().get());
  audio_.setSamples(std::move(speech.samples));
  timeline_ = std::move(speech.timeline);
  fields.offset_ms = 0;
  fields.duration_ms = 0;
}

void WhisperTranscribeWorker::decodeLocked() {
  auto context =
      std::make_shared<TranscribeCallbackContext>(callbacks_, abortFlag(), params_.fields().tdrz_enable, timeline_);
  whisper_full_params params = params_.fields();
  context->installHooks(params);
  // Polled by the library (with cmake/patches/whisper-*.patch) every 64
  // frames of the spectrogram, before each graph it computes and, on the
  // CPU, between the graph's nodes, besides after each encoder pass and
  // decoder step and before each encoder pass: a stopped job ends within
  // milliseconds instead of decoding to the end.
  params.abort_callback = [](void* worker) { return static_cast<WhisperTranscribeWorker*>(worker)->aborted(); };
  params.abort_callback_user_data = this;
  params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* worker) {
    return !static_cast<WhisperTranscribeWorker*>(worker)->aborted();
  };
  params.encoder_begin_callback_user_data = this;
  int status = 0;
  try {
    status = decode(params);
  } catch (...) {
    context->waitForDeliveries();
    throw;
  }
  context->waitForDeliveries();

  if (aborted()) return fail(kCancelled);
  if (status != 0) {
    return fail({"Transcription failed", whisper_utils::error_code::kTranscription,
                 std::string(nProcessors_ > 1 ? "whisper_full_parallel" : "whisper_full") + " returned " +
                     std::to_string(status)});
  }
  // Copied now, under the session's mutex: a later job on this context
  // replaces the library's segments before this job's OnOK runs.
  segments_ = copySegments(session_->context, 0, whisper_full_n_segments(session_->context), false);
  timeline_.mapSegments(segments_);
  for (const auto& segment : segments_) resultText_ += segment.text;
}

// A processor count below 1 decodes as with 1.
int WhisperTranscribeWorker::decode(const whisper_full_params& params) {
  const std::vector<float>& samples = audio_.samples();
  const int nSamples = static_cast<int>(samples.size());
  if (nProcessors_ > 1) {
    return whisper_full_parallel(session_->context, params, samples.data(), nSamples, nProcessors_);
  }
  return whisper_full(session_->context, params, samples.data(), nSamples);
}

// A failure building the result rejects the job's promise with it (JobWorker).
void WhisperTranscribeWorker::OnOK() {
  callbacks_.release();
  Napi::Env env = Env();
  if (aborted()) return settle(whisper_utils::createError(env, kCancelled).Value(), env.Null());
  settle(env.Null(), whisper_utils::createTranscribeResult(env, segments_, resultText_, aborted()));
}

void WhisperTranscribeWorker::OnError(const Napi::Error& error) {
  callbacks_.release();
  settle(error.Value(), Env().Undefined());
}
