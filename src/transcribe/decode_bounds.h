#pragma once
#include <whisper.h>

#include <cstddef>

// Brings the decoding parameters whisper.cpp takes on trust within what it
// can run on `nSamples` samples of 16 kHz audio:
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
