// WhisperContext's detectLanguage: whisper.cpp's language detection on a
// worker-pool thread, as a job that its stop function or release() cancels.
#include <memory>
#include <string>
#include <utility>

#include "audio/pcm_convert.h"
#include "errors/js_exception.h"
#include "jobs/job_audio.h"
#include "jobs/job_request.h"
#include "jobs/job_settlement.h"
#include "jobs/job_table.h"
#include "jobs/job_worker.h"
#include "language/language_detect.h"
#include "transcribe/whisper_context.h"
#include "utils/js_values.h"

namespace {

using whisper_utils::ErrorDetail;
namespace error_code = whisper_utils::error_code;

const ErrorDetail kCancelled{"Language detection cancelled", error_code::kCancelled, ""};
// Thrown at once by DetectLanguage when there is no model, and reported by Execute when the
// context was released while the request was being made.
const ErrorDetail kReleased{"Invalid whisper context", error_code::kReleased, ""};

struct DetectSettings {
  int32_t offsetMs = 0;
  int32_t nThreads = 0;  // 0: the decoding default
};

// "offset" (milliseconds from the start, 0 or more) and "maxThreads".
DetectSettings readDetectSettings(Napi::Object options) {
  DetectSettings settings;
  Napi::Value offset = options.Get("offset");
  if (whisper_utils::typeOf(offset) == napi_number) {
    const double ms = offset.As<Napi::Number>().DoubleValue();
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too. The
    // upper bound is the largest int32_t, which keeps the cast below defined; the cast drops
    // fractions, so 1500.9 becomes 1500.
    if (!(ms >= 0 && ms <= 2147483647.0)) {
      throw whisper_utils::ModuleError({"offset must be 0 or more milliseconds", error_code::kInvalidArgValue, ""});
    }
    settings.offsetMs = static_cast<int32_t>(ms);
  }
  Napi::Value threads = options.Get("maxThreads");
  // Not range-checked here: Execute replaces a count below 1 with the default.
  if (whisper_utils::typeOf(threads) == napi_number) settings.nThreads = threads.As<Napi::Number>().Int32Value();
  return settings;
}

// Execute leaves its outcome in detection_ without touching JavaScript values, and OnOK turns that
// into the result object. Both report cancellation as kCancelled, since the flag can be set at any
// moment between their checks.
class LanguageDetectWorker : public JobWorker {
 public:
  LanguageDetectWorker(const Napi::Function& settleCallback, std::shared_ptr<JobSettlement> settlement,
                       WhisperSession* session, JobAudio&& audio, DetectSettings settings, AbortFlag abortFlag)
      : JobWorker(settleCallback, std::move(settlement), std::move(abortFlag)),
        session_(session),
        audio_(std::move(audio)),
        settings_(settings) {}

 protected:
  void Execute() override {
    const bool loaded = audio_.load([this] { return aborted(); });
    // The order of these checks decides which error is seen: a bad request comes before a released
    // context, and that before a cancellation. A load that returned false without a request error
    // counts as cancelled.
    if (failWithRequestError()) return;
    if (!session_) return fail(kReleased);
    if (!loaded || aborted()) return fail(kCancelled);
    const std::vector<float>& samples = audio_.samples();
    // whisper.cpp's spectrogram reads 200 samples ahead of the audio's start.
    if (samples.size() < 201) {
      return fail({"Language detection failed", error_code::kEmptyAudio, "the audio is shorter than 13 ms"});
    }
    // Widened to 64 bits before multiplying so that long audio cannot overflow. The division
    // rounds down: the shortest accepted audio, 201 samples at 16000 Hz, gives 12 ms, so an offset
    // of 11 passes and 12 is refused.
    const int64_t audioMs = static_cast<int64_t>(samples.size()) * 1000 / WHISPER_SAMPLE_RATE;
    if (settings_.offsetMs >= audioMs) {
      return fail({"Language detection failed", error_code::kAudio,
                   "the offset (" + std::to_string(settings_.offsetMs) + " ms) is past the end of the audio (" +
                       std::to_string(audioMs) + " ms)"});
    }
    int nThreads = settings_.nThreads;
    // Zero and negative counts both end up with the library's own default for greedy decoding.
    if (nThreads < 1) nThreads = whisper_full_default_params(WHISPER_SAMPLING_GREEDY).n_threads;
    if (aborted()) return fail(kCancelled);
    // The decoding state of the job's slot.
    whisper_state* state = nullptr;
    if (!session_->stateOf(slot(), state)) {
      return fail({"Language detection failed", error_code::kTranscription,
                   "whisper_init_state failed for a decoding state of its own"});
    }
    const int status = detectLanguage(session_->context, state, samples, settings_.offsetMs, nThreads, detection_);
    // Tested before status, so a detection that was stopped reports the cancellation and not
    // whatever code it returned.
    if (aborted()) return fail(kCancelled);
    if (status != 0) {
      return fail({"Language detection failed", error_code::kTranscription,
                   "whisper_lang_auto_detect returned " + std::to_string(status)});
    }
  }

  void OnOK() override {
    Napi::Env env = Env();
    // A stop can arrive after the last check in Execute, so a finished detection is still rejected
    // here once the flag is set.
    if (aborted()) return settle(whisper_utils::createError(env, kCancelled).Value(), env.Null());
    Napi::Object result = Napi::Object::New(env);
    result.Set("language", detection_.code);
    result.Set("probability", Napi::Number::New(env, detection_.probability));
    Napi::Object probabilities = Napi::Object::New(env);
    // The index is whisper.cpp's language id, and each entry is stored under that language's short
    // code; index 0, for example, becomes "en".
    for (size_t id = 0; id < detection_.probabilities.size(); ++id) {
      probabilities.Set(whisper_lang_str(static_cast<int>(id)), Napi::Number::New(env, detection_.probabilities[id]));
    }
    result.Set("probabilities", probabilities);
    settle(env.Null(), result);
  }

  void OnError(const Napi::Error& error) override { settle(error.Value(), Env().Undefined()); }

 private:
  // Null for a context released before the job was made; otherwise alive
  // while the job runs (its queue frees it only once no job is left).
  WhisperSession* session_;
  JobAudio audio_;
  DetectSettings settings_;
  LanguageDetection detection_;
};

}  // namespace

// A wrong first argument or a missing model throws synchronously, before a job is registered, so
// there is nothing to undo. The English-only and offset errors are raised inside the functions
// given to queueRequest, when the job and its promise already exist.
Napi::Value WhisperContext::DetectLanguage(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !(info[0].IsString() || info[0].IsArrayBuffer())) {
    throw whisper_utils::createTypeError(env, "Expected file path or ArrayBuffer");
  }
  Napi::Object options = requestOptions(info);
  if (!hasModel()) throw whisper_utils::createError(env, kReleased);
  // One flag is shared by the job table and the worker, which is how stopping the job by its id
  // reaches the running thread.
  auto abortFlag = std::make_shared<std::atomic<bool>>(false);
  const int32_t jobId = jobs->registerJob(abortFlag);
  // No settlement exists yet to forget the job, so a failure to create the promise has to
  // unregister it before the exception goes on.
  auto deferred = [&] {
    try {
      return Napi::Promise::Deferred::New(env);
    } catch (...) {
      jobs->unregisterJob(jobId);
      throw;
    }
  }();
  std::string path;
  Napi::ArrayBuffer buffer;
  if (info[0].IsString())
    path = info[0].As<Napi::String>().Utf8Value();
  else
    buffer = info[0].As<Napi::ArrayBuffer>();
  // Read before queueRequest runs the option getters, because one of them may release the context
  // that session belongs to.
  const bool multilingual = whisper_is_multilingual(session->context) != 0;
  const bool queued = queueRequest<DetectSettings>(
      env, queue, deferred,
      [&] {
        // IsEmpty asks whether buffer was ever assigned, not whether it has bytes: an empty path
        // string still goes to ofFile, and a zero-length ArrayBuffer to ofSamples.
        return path.empty() && !buffer.IsEmpty() ? JobAudio::ofSamples(whisper_utils::convertAudioBufferToFloat(buffer))
                                                 : JobAudio::ofFile(path);
      },
      [&] {
        if (!multilingual) {
          throw whisper_utils::ModuleError({"The model cannot detect languages", error_code::kModel,
                                            "the model is English-only: it has no language tokens to tell "
                                            "languages apart"});
        }
        return readDetectSettings(options);
      },
      [&](DetectSettings&& settings, JobAudio&& audio) -> std::unique_ptr<JobWorker> {
        // The cleanup captures its own copy of jobs and not this, so it does not depend on the
        // WhisperContext object still being there when the job settles.
        auto settlement =
            std::make_shared<JobSettlement>(deferred, [jobs = jobs, jobId] { jobs->unregisterJob(jobId); });
        // An option getter may have released the context: the job then runs
        // without the model, and fails.
        WhisperSession* model = queue->closed() ? nullptr : session;
        return std::make_unique<LanguageDetectWorker>(JobSettlement::callback(env, settlement), settlement, model,
                                                      std::move(audio), settings, abortFlag);
      });
  // Without a queued worker to settle the job, its table entry is removed here.
  if (!queued) jobs->unregisterJob(jobId);
  Napi::Object handle = Napi::Object::New(env);
  handle.Set("stop", createStopFunction(env, jobs, jobId));
  handle.Set("promise", deferred.Promise());
  return handle;
}
