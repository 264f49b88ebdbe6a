#pragma once
#include <cstdint>

// whisper.cpp's log-mel step reflect-pads 200 samples from the start of each
// part of the audio it decodes before it looks at the part's length, so a
// part of fewer than 201 samples would be read out of bounds. The spectrogram
// of such a part is under 100 ms, which whisper.cpp returns without a
// segment, so the module gives that empty result without decoding.
//
// True when every part whisper_full (nProcessors <= 1) or
// whisper_full_parallel would hand to that step has at least 201 samples.
bool everyDecodedPartIsLongEnough(int64_t nSamples, int32_t offsetMs, int32_t nProcessors);
