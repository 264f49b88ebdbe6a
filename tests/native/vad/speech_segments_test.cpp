// detectSpeechSegments runs the model once and takes the ranges from the
// probabilities it leaves behind; whisper_vad_segments_from_samples runs it
// again. Both must give the same ranges.
#include "vad/speech_segments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/common_whisper.h"
#include "errors/module_error.h"

namespace {

// Throws when the variable is unset, which GoogleTest reports as a failure of the running test.
std::string sharedFile(const std::string& name) {
  const char* shared = std::getenv("WHISPER_NAPI_SHARED");
  if (!shared) throw std::runtime_error("WHISPER_NAPI_SHARED is not set");
  return std::string(shared) + "/" + name;
}

// Lets unique_ptr free the context even when an ASSERT leaves the test early.
struct VadContextDeleter {
  void operator()(whisper_vad_context* ctx) const { whisper_vad_free(ctx); }
};

// The pointer is empty if the library could not load the model, so callers check it before use.
std::unique_ptr<whisper_vad_context, VadContextDeleter> loadModel() {
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;
  return std::unique_ptr<whisper_vad_context, VadContextDeleter>(
      whisper_vad_init_from_file_with_params(sharedFile("models/ggml-silero-v6.2.0.bin").c_str(), params));
}

// The reference result. A null set from the library gives an empty list, which the caller's check
// for a non-empty one-pass result keeps from passing as agreement.
std::vector<SpeechSegment> twoPassSegments(whisper_vad_context* ctx, const whisper_vad_params& params,
                                           const std::vector<float>& samples) {
  whisper_vad_detect_speech(ctx, samples.data(), static_cast<int>(samples.size()));
  whisper_vad_segments* set =
      whisper_vad_segments_from_samples(ctx, params, samples.data(), static_cast<int>(samples.size()));
  std::vector<SpeechSegment> segments;
  for (int i = 0; set && i < whisper_vad_segments_n_segments(set); ++i) {
    segments.emplace_back(whisper_vad_segments_get_segment_t0(set, i), whisper_vad_segments_get_segment_t1(set, i));
  }
  if (set) whisper_vad_free_segments(set);
  return segments;
}

// Starts from the library's defaults and changes a few fields. The parameter is a plain function
// pointer, so the lambdas passed here cannot capture anything.
whisper_vad_params withDefaults(void (*change)(whisper_vad_params&)) {
  whisper_vad_params params = whisper_vad_default_params();
  change(params);
  return params;
}

}  // namespace

TEST(SpeechSegments, OnePassGivesTheRangesOfTheTwoPassForm) {
  auto ctx = loadModel();
  ASSERT_TRUE(ctx);
  std::vector<float> jfk = whisper_utils::loadAudioFile(sharedFile("audio/jfk.wav"));
  // Besides the defaults: a lower threshold, a cap on segment length that forces splits, and no
  // padding with short silences.
  const whisper_vad_params cases[] = {
      whisper_vad_default_params(),
      withDefaults([](whisper_vad_params& p) { p.threshold = 0.2f; }),
      withDefaults([](whisper_vad_params& p) { p.max_speech_duration_s = 1.5f; }),
      withDefaults([](whisper_vad_params& p) {
        p.speech_pad_ms = 0;
        p.min_silence_duration_ms = 30;
      }),
  };
  for (const whisper_vad_params& params : cases) {
    // The same context serves both forms in each case, so state left over from one run that
    // affected the next would show up as a difference.
    std::vector<SpeechSegment> onePass = detectSpeechSegments(ctx.get(), params, jfk);
    EXPECT_FALSE(onePass.empty());
    // The message names just the threshold, which three of the four cases share.
    EXPECT_EQ(onePass, twoPassSegments(ctx.get(), params, jfk)) << "threshold " << params.threshold;
  }
  // Fixed ranges in units of 10 ms, so {32, 227} is 0.32 s to 2.27 s. They catch a change that
  // moves both forms alike, which the comparison above cannot see.
  const std::vector<SpeechSegment> jfkDefault = {{32, 227}, {327, 441}, {538, 768}, {816, 1062}};
  EXPECT_EQ(detectSpeechSegments(ctx.get(), whisper_vad_default_params(), jfk), jfkDefault);
}

// A set flag stops the detection at its first window; a cleared one, and the
// next detection on the same context without a flag, change nothing.
TEST(SpeechSegments, AnAbortFlagStopsTheDetectionAndIsForgottenAfterIt) {
  auto ctx = loadModel();
  ASSERT_TRUE(ctx);
  std::vector<float> jfk = whisper_utils::loadAudioFile(sharedFile("audio/jfk.wav"));
  const std::vector<SpeechSegment> jfkDefault = {{32, 227}, {327, 441}, {538, 768}, {816, 1062}};
  std::atomic<bool> flag{true};
  // The flag is set before the call, so an empty result means stopped here, not silence: the same
  // audio has four ranges.
  EXPECT_TRUE(detectSpeechSegments(ctx.get(), whisper_vad_default_params(), jfk, &flag).empty());
  // Run without a flag while the old one is still true; a context that kept the pointer would stop
  // again.
  EXPECT_EQ(detectSpeechSegments(ctx.get(), whisper_vad_default_params(), jfk), jfkDefault);
  flag = false;
  EXPECT_EQ(detectSpeechSegments(ctx.get(), whisper_vad_default_params(), jfk, &flag), jfkDefault);
}

TEST(SpeechSegments, SampleCountsBeyondTheLibrarysIntAreRefused) {
  EXPECT_EQ(librarySampleCount(1), 1);
  EXPECT_EQ(librarySampleCount(static_cast<size_t>(INT_MAX)), INT_MAX);
  // Cut down to 32 bits, INT_MAX + 1 would turn negative, but UINT_MAX + 2 = 4294967297 would
  // become 1 and look like a valid count. The size must therefore be compared before it is
  // converted.
  for (size_t count : {static_cast<size_t>(INT_MAX) + 1, static_cast<size_t>(UINT_MAX) + 2}) {
    try {
      librarySampleCount(count);
      ADD_FAILURE() << count << " samples accepted";
    } catch (const whisper_utils::ModuleError& error) {
      EXPECT_STREQ(error.what(), "Audio data too long");
      EXPECT_EQ(error.detail().code, "ERR_WHISPER_AUDIO_TOO_LONG");
      // The reason gives the count in full, such as 2147483648 for the first case, showing that it
      // was not narrowed on the way.
      EXPECT_EQ(error.detail().reason, std::to_string(count) + " samples, more than the library takes (2147483647)");
    }
  }
}
