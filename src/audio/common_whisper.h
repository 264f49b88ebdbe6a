#pragma once
#include <string>
#include <vector>

namespace whisper_utils {

// Decodes an audio file, or the whole of standard input for "-", into 16 kHz
// mono 32-bit float samples. Throws ModuleError "Failed to load audio file:
// <path>" (ERR_WHISPER_AUDIO) whose reason names the path and why ("no such
// file", "not a supported audio format (first bytes ...)"); the reason is
// also logged, after the decoder's own line on standard error.
std::vector<float> loadAudioFile(const std::string& path);

}  // namespace whisper_utils
