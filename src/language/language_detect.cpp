/*
 * Computes the spectrogram, then detects from it, on the given state or on the context's own when
 * state is null.
 */
#include "language/language_detect.h"

int detectLanguage(whisper_context* context, whisper_state* state, const std::vector<float>& samples, int offsetMs,
                   int nThreads, LanguageDetection& detection) {
  const int n = static_cast<int>(samples.size());
  const int mel = state ? whisper_pcm_to_mel_with_state(context, state, samples.data(), n, nThreads)
                        : whisper_pcm_to_mel(context, samples.data(), n, nThreads);
  if (mel != 0) return mel;
  // Ids start at 0, so a highest id of 9 would need 10 entries.
  detection.probabilities.assign(static_cast<size_t>(whisper_lang_max_id() + 1), 0.0f);
  const int id =
      state ? whisper_lang_auto_detect_with_state(context, state, offsetMs, nThreads, detection.probabilities.data())
            : whisper_lang_auto_detect(context, offsetMs, nThreads, detection.probabilities.data());
  // On failure id, code and probability keep their earlier values.
  if (id < 0) return id;
  detection.id = id;
  detection.code = whisper_lang_str(id);
  detection.probability = detection.probabilities[static_cast<size_t>(id)];
  return 0;
}
