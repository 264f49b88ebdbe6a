#include "transcribe/transcribe_worker.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "errors/js_exception.h"
#include "language/language_detect.h"
#include "platform/memory_trim.h"
#include "results/segment_reader.h"
#include "transcribe/decode_guards.h"
#include "transcribe/events.h"
#include "utils/transcribe_result.h"

namespace {
const whisper_utils::ErrorDetail kCancelled{"Transcription cancelled", whisper_utils::error_code::kCancelled, ""};
const whisper_utils::ErrorDetail kReleased{"Invalid whisper context", whisper_utils::error_code::kReleased, ""};
}  // namespace

WhisperTranscribeWorker::WhisperTranscribeWorker(const Napi::Function& settleCallback,
                                                 std::shared_ptr<JobSettlement> settlement, WhisperSession* session,
                                                 JobAudio&& audio, whisper_utils::FullParams&& params,
                                                 int32_t nProcessors, AbortFlag abortFlag, JobCallbacks&& callbacks)
    : JobWorker(settleCallback, std::move(settlement), std::move(abortFlag)),
      session_(session),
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
  if (!session_) return fail(kReleased);
  if (!loaded || aborted()) return fail(kCancelled);
  audioMs_ = static_cast<double>(audio_.samples().size()) * 1000.0 / WHISPER_SAMPLE_RATE;
  boundDecodeParams(params_.fields(), audio_.samples().size());
  if (speechOnly()) {
    cutToSpeechOnly();
    if (aborted()) return fail(kCancelled);
    if (audio_.samples().empty()) return;
  }
  const size_t nSamples = audio_.samples().size();
  const auto& fields = params_.fields();
  if (!everyDecodedPartIsLongEnough(static_cast<int64_t>(nSamples), fields.offset_ms, nProcessors_)) return;

  if (aborted()) return fail(kCancelled);
  whisper_state* state = nullptr;
  if (!session_->stateOf(slot(), state)) {
    return fail({"Transcription failed", whisper_utils::error_code::kTranscription,
                 "whisper_init_state failed for a decoding state of its own"});
  }
  decodeOn(state);
}

// The offset and duration choose the audio it looks at; the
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

void WhisperTranscribeWorker::decodeOn(whisper_state* state) {
  const bool tdrz = params_.fields().tdrz_enable;
  SegmentReading reading;
  reading.details = params_.details().tokens;
  reading.specialTokens = params_.details().specialTokens;
  reading.dtw = session_->dtw;
  reading.speakerTurns = tdrz;
  reading.markSpeakerTurns = tdrz;
  if (nProcessors_ > 1) {
    // whisper_full_parallel's parts after the first: one share each of the
    // samples after the offset.
    const int64_t offsetSamples = int64_t(WHISPER_SAMPLE_RATE) * params_.fields().offset_ms / 1000;
    const int64_t share = (static_cast<int64_t>(audio_.samples().size()) - offsetSamples) / nProcessors_;
    for (int part = 1; part < nProcessors_; ++part) {
      reading.partStarts.push_back(100 * part * share / WHISPER_SAMPLE_RATE + params_.fields().offset_ms / 10);
    }
  }
  auto context = std::make_shared<TranscribeCallbackContext>(callbacks_, abortFlag(), reading, timeline_);
  whisper_full_params params = params_.fields();
  if (params_.detectsLanguage() && !chooseLanguage(params, state)) return;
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
    status = decode(params, state);
  } catch (...) {
    context->waitForDeliveries();
    throw;
  }
  context->waitForDeliveries();
  // The extra states of a parallel decode are gone; their buffers go back to
  // the system rather than staying with the allocator.
  if (nProcessors_ > 1) platform::returnFreedMemory();

  if (aborted()) return fail(kCancelled);
  if (status != 0) {
    return fail({"Transcription failed", whisper_utils::error_code::kTranscription,
                 std::string(nProcessors_ > 1 ? "whisper_full_parallel" : "whisper_full") + " returned " +
                     std::to_string(status)});
  }
  // Copied now, while the job holds its slot: the next job on the slot
  // replaces the library's segments before this job's OnOK runs.
  reading.markSpeakerTurns = false;
  segments_ = readSegments(session_->context, state, 0, segmentCount(session_->context, state), reading);
  timeline_.mapSegments(segments_);
  for (const auto& segment : segments_) resultText_ += segment.text;
}

// "auto": the language whisper.cpp's own detection would find on the first
// window, detected here so that the result can tell its probability; the
// decode then runs in it. An English-only model decodes English only.
bool WhisperTranscribeWorker::chooseLanguage(whisper_full_params& params, whisper_state* state) {
  language_.detected = true;
  if (!whisper_is_multilingual(session_->context)) {
    params.language = "en";
    language_.code = "en";
    language_.probability = 1.0f;
    return true;
  }
  LanguageDetection detection;
  const int status = detectLanguage(session_->context, state, audio_.samples(), 0, params.n_threads, detection);
  if (aborted()) {
    fail(kCancelled);
    return false;
  }
  if (status != 0) {
    fail({"Transcription failed", whisper_utils::error_code::kTranscription,
          "the language could not be detected (whisper_lang_auto_detect returned " + std::to_string(status) + ")"});
    return false;
  }
  params.language = whisper_lang_str(detection.id);
  language_.code = detection.code;
  language_.probability = detection.probability;
  return true;
}

// A processor count below 1 decodes as with 1. A parallel decode holds every
// slot (exclusive()): it uses the context's own state and states it makes.
int WhisperTranscribeWorker::decode(const whisper_full_params& params, whisper_state* state) {
  const std::vector<float>& samples = audio_.samples();
  const int nSamples = static_cast<int>(samples.size());
  if (nProcessors_ > 1) {
    return whisper_full_parallel(session_->context, params, samples.data(), nSamples, nProcessors_);
  }
  if (state) return whisper_full_with_state(session_->context, state, params, samples.data(), nSamples);
  return whisper_full(session_->context, params, samples.data(), nSamples);
}

// A failure building the result rejects the job's promise with it (JobWorker).
void WhisperTranscribeWorker::OnOK() {
  callbacks_.release();
  Napi::Env env = Env();
  if (aborted()) return settle(whisper_utils::createError(env, kCancelled).Value(), env.Null());
  Napi::Object result = whisper_utils::createTranscribeResult(env, segments_, resultText_, aborted(), language_);
  if (params_.details().tokens) result.Set("duration", Napi::Number::New(env, audioMs_));
  settle(env.Null(), result);
}

void WhisperTranscribeWorker::OnError(const Napi::Error& error) {
  callbacks_.release();
  settle(error.Value(), Env().Undefined());
}
