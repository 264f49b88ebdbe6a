#pragma once
#include <string>
#include <vector>

namespace whisper_utils {

// Decodes an audio file, or the whole of standard input for "-", into 16 kHz
// mono 32-bit float samples. Throws std::runtime_error
// "Failed to load audio file: <path>"; the reason goes to standard error.
std::vector<float> loadAudioFile(const std::string& path);

}  // namespace whisper_utils
