/*
 * Corrects a whisper_full_params in place; the offset is settled first because the duration check
 * adds to it.
 */
#include "transcribe/decode_bounds.h"

#include <algorithm>
#include <cstdint>

#include "platform/processor_count.h"

namespace {
constexpr float kMinTemperatureStep = 0.01f;
}  // namespace

void boundDecodeParams(whisper_full_params& params, size_t nSamples) {
  params.n_threads = std::clamp(params.n_threads, 1, platform::usableProcessorCount());
  params.offset_ms = std::max(params.offset_ms, 0);
  const int64_t audioMs = static_cast<int64_t>(nSamples) * 1000 / WHISPER_SAMPLE_RATE;
  // For 160000 samples audioMs is 10000, so offset 5000 with duration 6000 overshoots and the
  // duration becomes 0, the library's value for no limit.
  if (int64_t(params.offset_ms) + params.duration_ms > audioMs) params.duration_ms = 0;
  // NaN fails every comparison: it becomes 0 here.
  params.temperature = params.temperature > 0.0f ? std::min(params.temperature, 1.0f) : 0.0f;
  if (params.temperature_inc > 0.0f) params.temperature_inc = std::max(params.temperature_inc, kMinTemperatureStep);
}
