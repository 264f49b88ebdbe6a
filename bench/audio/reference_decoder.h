#pragma once
#include <string>
#include <vector>

namespace audio_bench {

// whisper.cpp's own decoding sequence (read_audio_data, mono): open the file
// or the bytes of standard input, size the samples to the announced length,
// read them in one call.
bool referenceDecode(const std::string& path, std::vector<float>& samples);

}  // namespace audio_bench
