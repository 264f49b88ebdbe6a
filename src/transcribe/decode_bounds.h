#pragma once
#include <whisper.h>

#include <cstddef>

// Brings the decoding parameters whisper.cpp takes on trust within what it
// can run on `nSamples` samples of 16 kHz audio:
// - the thread count to 1..the processor count: below, the library throws
//   from inside its spectrogram step; above, see processorCount();
// - the offset to the start of the audio at the earliest: before it, the
//   library reads samples and spectrogram frames in front of its buffers;
// - a duration that would end past the audio to "up to the end": the library
//   would otherwise decode silence up to the requested end (days, for 2^31 ms).
void boundDecodeParams(whisper_full_params& params, size_t nSamples);
