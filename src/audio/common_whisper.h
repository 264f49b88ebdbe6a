#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "errors/module_error.h"

namespace whisper_utils {

// What loadAudioFile throws: what() is "Failed to load audio file: <path>";
// reason() is one short English sentence on why, without the path ("no such
// file", "declares a sample rate of 1 Hz; decoding needs at least 1000 Hz",
// "Wave64 chunk of 0 bytes is shorter than its 24-byte header"). As a
// ModuleError its code is ERR_WHISPER_AUDIO and its cause "<path>: <reason>".
class AudioFileError : public ModuleError {
 public:
  AudioFileError(const std::string& path, std::string reason)
      : ModuleError({"Failed to load audio file: " + path, error_code::kAudio, aboutFile(path, reason)}),
        reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Thrown by loadAudioFile when `stopRequested` said yes before the input was
// wholly read.
class AudioLoadStopped : public std::runtime_error {
 public:
  AudioLoadStopped() : std::runtime_error("Audio loading stopped") {}
};

// The longest audio decoded, in seconds of 16 kHz output (4 hours); longer
// audio is refused rather than cut.
constexpr unsigned kMaxAudioSeconds = 4 * 60 * 60;
// The lowest source sample rate accepted: below it no recording holds
// speech, and resampling to 16 kHz would multiply the file's size.
constexpr unsigned kMinSourceRate = 1000;

// Decodes an audio file, or the whole of standard input for "-", into 16 kHz
// mono 32-bit float samples. Throws AudioFileError, whose cause is also
// logged, after the decoder's own line. Streams (standard input, a FIFO, a
// socket, a character device) are read to their end without blocking for
// long; `stopRequested` is asked while they are read and between the chunks
// of a decode, and a yes ends the load with AudioLoadStopped.
std::vector<float> loadAudioFile(const std::string& path, const std::function<bool()>& stopRequested = {});

}  // namespace whisper_utils
