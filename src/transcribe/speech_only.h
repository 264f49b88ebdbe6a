#pragma once
#include <whisper.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utils/transcribe_result.h"

// Times of speech-only audio (the speech ranges of some audio joined, with a
// short silence between them) taken back to the audio they came from, in the
// library's 10 ms units: piecewise linear between the ends of the ranges, the
// first and last point's time before and after them. Without points a time
// stays as it is.
class SpeechTimeline {
 public:
  void addPoint(int64_t speechTime, int64_t originalTime);
  int64_t toOriginal(int64_t speechTime) const;
  void mapSegments(std::vector<whisper_utils::TranscriptSegment>& segments) const;

 private:
  std::vector<std::pair<int64_t, int64_t>> points_;  // ascending speech times
};

struct SpeechOnlyAudio {
  std::vector<float> samples;  // empty when there is no speech
  SpeechTimeline timeline;
};

// Finds the speech of audio[first, last) with the VAD model at `modelPath`
// (loaded for this call, one thread, on the CPU) and joins it the way
// whisper.cpp's own speech-only decoding does: each range with `params`'
// overlap after it, 0.1 s of silence between ranges. The timeline leads to
// times from the start of `audio`. Throws std::runtime_error when the model
// cannot be loaded, std::length_error for more samples than the library takes.
// The detection stops when `abortFlag` is set (see detectSpeechSegments).
SpeechOnlyAudio cutToSpeech(const std::string& modelPath, const whisper_vad_params& params,
                            const std::vector<float>& audio, size_t first, size_t last,
                            const std::atomic<bool>* abortFlag = nullptr);
