// Detection time of the module's one-pass form (detectSpeechSegments) and of
// the two-pass form (whisper_vad_detect_speech, then
// whisper_vad_segments_from_samples, which runs the model again).
//
//   vad_passes_bench MODEL AUDIO THREADS RUNS
//
// Prints one JSON line: the best wall time of each form in milliseconds.
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/common_whisper.h"
#include "vad/speech_segments.h"

namespace {

// Keeps the shortest run, since other load on the machine can only lengthen one: runs of 12, 9 and
// 10 ms give 9.
template <typename F>
double bestMs(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Gives the number of segments, or 0 when either library call fails, so a zero can mean a failure
// as well as no speech.
size_t twoPass(whisper_vad_context* ctx, const whisper_vad_params& params, const std::vector<float>& samples) {
  const int count = static_cast<int>(samples.size());
  if (!whisper_vad_detect_speech(ctx, samples.data(), count)) return 0;
  whisper_vad_segments* set = whisper_vad_segments_from_samples(ctx, params, samples.data(), count);
  if (!set) return 0;
  size_t n = whisper_vad_segments_n_segments(set);
  // The set belongs to the caller, so each run frees its own once the count is read; this falls
  // within the measured time.
  whisper_vad_free_segments(set);
  return n;
}

void quiet(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s MODEL AUDIO THREADS RUNS\n", argv[0]);
    return 2;
  }
  // Set before the model loads, so that its loading lines are dropped too.
  whisper_log_set(quiet, nullptr);
  whisper_vad_context_params ctxParams = whisper_vad_default_context_params();
  ctxParams.n_threads = std::atoi(argv[3]);
  whisper_vad_context* ctx = whisper_vad_init_from_file_with_params(argv[1], ctxParams);
  if (!ctx) return 1;
  // Decoded once, outside the timed calls, so both forms get the same samples and audio decoding
  // is not measured.
  const std::vector<float> samples = whisper_utils::loadAudioFile(argv[2]);
  const whisper_vad_params params = whisper_vad_default_params();
  const int runs = std::atoi(argv[4]);

  size_t onePassRanges = 0, twoPassRanges = 0;
  // Both forms share one context, and so its thread count. The range counts kept are those of the
  // last run.
  const double onePassMs = bestMs(runs, [&] { onePassRanges = detectSpeechSegments(ctx, params, samples).size(); });
  const double twoPassMs = bestMs(runs, [&] { twoPassRanges = twoPass(ctx, params, samples); });
  std::printf("{\"samples\":%zu,\"onePassMs\":%.1f,\"twoPassMs\":%.1f,\"onePassRanges\":%zu,\"twoPassRanges\":%zu}\n",
              samples.size(), onePassMs, twoPassMs, onePassRanges, twoPassRanges);
  whisper_vad_free(ctx);
  return 0;
}
