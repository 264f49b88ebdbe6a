#include "transcribe/short_audio_guard.h"

namespace {
constexpr int64_t kMinPartSamples = 201;
constexpr int64_t kSampleRate = 16000;
}  // namespace

bool everyDecodedPartIsLongEnough(int64_t nSamples, int32_t offsetMs, int32_t nProcessors) {
  if (nProcessors <= 1) return nSamples >= kMinPartSamples;
  // whisper_full_parallel: the first part runs from the start to the offset
  // plus one share, each further part is one share of what follows the offset.
  const int64_t offsetSamples = kSampleRate * offsetMs / 1000;
  const int64_t share = (nSamples - offsetSamples) / nProcessors;
  return share >= kMinPartSamples && offsetSamples + share >= kMinPartSamples;
}
