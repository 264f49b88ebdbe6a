#pragma once
// whisper.cpp's language detection on the first 30 s window after an offset:
// one encoder pass and one decoder step. On the decoding state a job runs
// on when it has one of its own, else on the context's built-in state.
#include <whisper.h>

#include <string>
#include <utility>
#include <vector>

struct LanguageDetection {
  int id = -1;
  std::string code;
  float probability = 0.0f;
  // Every language's probability, indexed by the library's language id.
  std::vector<float> probabilities;
};

// Computes the spectrogram of `samples` and detects the language at
// `offsetMs` from their start. Returns the library's status: 0 on success,
// negative when it failed (an offset past the end of the audio, say).
int detectLanguage(whisper_context* context, whisper_state* state, const std::vector<float>& samples, int offsetMs,
                   int nThreads, LanguageDetection& detection);
