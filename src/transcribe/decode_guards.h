#pragma once
// What the module checks before it hands a decode to whisper.cpp, which
// takes its parameters and the audio's length on trust.
#include <whisper.h>

#include <cstddef>
#include <cstdint>

// Brings the decoding parameters within what the library can run on
// `nSamples` samples of 16 kHz audio:
// - the thread count to 1..the processor count: below, the library throws
//   from inside its spectrogram step; above, see platform::usableProcessorCount();
// - the offset to the start of the audio at the earliest: before it, the
//   library reads samples and spectrogram frames in front of its buffers;
// - a duration that would end past the audio to "up to the end": the library
//   would otherwise decode silence up to the requested end (days, for 2^31 ms).
// - the temperature to 0..1, and a positive temperature step to 0.01 at the
//   least: the library climbs from the temperature to 1 by the step, and
//   loops for ever when that leaves no rung (a start above 1, or NaN), or
//   piles up rungs until memory runs out when the step cannot move the start.
void boundDecodeParams(whisper_full_params& params, size_t nSamples);

// whisper.cpp's log-mel step reflect-pads 200 samples from the start of each
// part of the audio it decodes before it looks at the part's length, so a
// part of fewer than 201 samples would be read out of bounds. The spectrogram
// of such a part is under 100 ms, which whisper.cpp returns without a
// segment, so the module gives that empty result without decoding.
//
// True when every part whisper_full (nProcessors <= 1) or
// whisper_full_parallel would hand to that step has at least 201 samples.
bool everyDecodedPartIsLongEnough(int64_t nSamples, int32_t offsetMs, int32_t nProcessors);
