#include "vad/speech_segments.h"

#include <climits>
#include <memory>

#include "errors/module_error.h"

namespace {

struct SegmentSetDeleter {
  void operator()(whisper_vad_segments* set) const { whisper_vad_free_segments(set); }
};
using SegmentSet = std::unique_ptr<whisper_vad_segments, SegmentSetDeleter>;

// The context polls the flag while the object lives; it keeps no callback
// after the detection, so a later one on the same context runs unstopped.
class AbortCallbackScope {
 public:
  AbortCallbackScope(whisper_vad_context* context, const std::atomic<bool>* flag) : context_(context) {
    if (flag) whisper_vad_set_abort_callback(context_, poll, const_cast<std::atomic<bool>*>(flag));
  }
  ~AbortCallbackScope() { whisper_vad_set_abort_callback(context_, nullptr, nullptr); }
  AbortCallbackScope(const AbortCallbackScope&) = delete;
  AbortCallbackScope& operator=(const AbortCallbackScope&) = delete;

 private:
  static bool poll(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }
  whisper_vad_context* context_;
};

std::vector<SpeechSegment> copySegments(whisper_vad_segments* set) {
  std::vector<SpeechSegment> segments;
  int count = whisper_vad_segments_n_segments(set);
  segments.reserve(count);
  for (int i = 0; i < count; ++i) {
    segments.emplace_back(whisper_vad_segments_get_segment_t0(set, i), whisper_vad_segments_get_segment_t1(set, i));
  }
  return segments;
}

}  // namespace

int librarySampleCount(size_t count) {
  if (count > static_cast<size_t>(INT_MAX)) {
    throw whisper_utils::ModuleError(
        {"Audio data too long", whisper_utils::error_code::kAudioTooLong,
         std::to_string(count) + " samples, more than the library takes (" + std::to_string(INT_MAX) + ")"});
  }
  return static_cast<int>(count);
}

std::vector<SpeechSegment> detectSpeechSegments(whisper_vad_context* vadContext, const whisper_vad_params& params,
                                                const std::vector<float>& samples, const std::atomic<bool>* abortFlag) {
  int count = librarySampleCount(samples.size());
  {
    AbortCallbackScope scope(vadContext, abortFlag);
    if (!whisper_vad_detect_speech(vadContext, samples.data(), count)) return {};
  }
  // The probabilities of the pass above stay in the context; turning them
  // into ranges needs no second pass over the audio.
  SegmentSet set(whisper_vad_segments_from_probs(vadContext, params));
  if (!set) return {};
  return copySegments(set.get());
}
