#pragma once
#include <whisper.h>

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

// A speech range: start and end in hundredths of a second.
using SpeechSegment = std::pair<float, float>;

// Runs the detection model once over the samples and turns its speech
// probabilities into ranges according to `params`. A failed detection, or no
// segment set from the library, gives no ranges. Throws std::length_error when
// the library cannot take that many samples. With an `abortFlag`, the library
// polls it before each 32 ms window and a detection stopped by it gives no
// ranges: the caller tells that from a detection without speech by the flag.
std::vector<SpeechSegment> detectSpeechSegments(whisper_vad_context* vadContext, const whisper_vad_params& params,
                                                const std::vector<float>& samples,
                                                const std::atomic<bool>* abortFlag = nullptr);

// The sample count as the library takes it; throws std::length_error beyond its range.
int librarySampleCount(size_t count);
