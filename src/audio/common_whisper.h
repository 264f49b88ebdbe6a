#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace whisper_utils {

// Thrown by loadAudioFile when `stopRequested` said yes before the input was
// wholly read.
class AudioLoadStopped : public std::runtime_error {
 public:
  AudioLoadStopped() : std::runtime_error("Audio loading stopped") {}
};

// Decodes an audio file, or the whole of standard input for "-", into 16 kHz
// mono 32-bit float samples. Throws std::runtime_error
// "Failed to load audio file: <path>"; the reason goes to standard error.
// Streams (standard input, a FIFO, a socket, a character device) are read to
// their end without blocking for long; `stopRequested` is asked while they
// are read and between the chunks of a decode, and a yes ends the load with
// AudioLoadStopped.
std::vector<float> loadAudioFile(const std::string& path, const std::function<bool()>& stopRequested = {});

}  // namespace whisper_utils
