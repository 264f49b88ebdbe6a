#include "transcribe/decode_guards.h"

#include <algorithm>

#include "platform/processor_count.h"

namespace {
constexpr float kMinTemperatureStep = 0.01f;
constexpr int64_t kMinPartSamples = 201;
}  // namespace

void boundDecodeParams(whisper_full_params& params, size_t nSamples) {
  params.n_threads = std::clamp(params.n_threads, 1, platform::usableProcessorCount());
  params.offset_ms = std::max(params.offset_ms, 0);
  const int64_t audioMs = static_cast<int64_t>(nSamples) * 1000 / WHISPER_SAMPLE_RATE;
  if (int64_t(params.offset_ms) + params.duration_ms > audioMs) params.duration_ms = 0;
  // NaN fails every comparison: it becomes 0 here.
  params.temperature = params.temperature > 0.0f ? std::min(params.temperature, 1.0f) : 0.0f;
  if (params.temperature_inc > 0.0f) params.temperature_inc = std::max(params.temperature_inc, kMinTemperatureStep);
}

bool everyDecodedPartIsLongEnough(int64_t nSamples, int32_t offsetMs, int32_t nProcessors) {
  if (nProcessors <= 1) return nSamples >= kMinPartSamples;
  // whisper_full_parallel: the first part runs from the start to the offset
  // plus one share, each further part is one share of what follows the offset.
  const int64_t offsetSamples = int64_t(WHISPER_SAMPLE_RATE) * offsetMs / 1000;
  const int64_t share = (nSamples - offsetSamples) / nProcessors;
  return share >= kMinPartSamples && offsetSamples + share >= kMinPartSamples;
}
