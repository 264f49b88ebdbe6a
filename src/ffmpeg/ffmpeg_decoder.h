#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace whisper_utils {

// The ffmpeg executable that decodes the formats the module does not read
// itself: the one named by the environment variable WHISPER_NAPI_FFMPEG, else
// "ffmpeg" found on PATH. Empty when there is none, with `reason` telling why
// (one sentence fragment beginning with "install ffmpeg" or naming the
// variable's value).
std::string ffmpegProgram(std::string& reason);

enum class FfmpegOutcome { decoded, failed, stopped };

// Decodes `path` with `program` into 16 kHz mono float samples, at most
// `maxFrames` of them: a child process whose arguments the path cannot turn
// into options (an absolute "file:" URL after -i), its standard output read
// as raw 32-bit floats. `stopRequested` is asked while it runs; a yes kills
// it. On failure `reason` says why: the exit status and ffmpeg's last error
// line, too much audio, or none.
FfmpegOutcome decodeWithFfmpeg(const std::string& program, const std::string& path, uint64_t maxFrames,
                               const std::function<bool()>& stopRequested, std::vector<float>& samples,
                               std::string& reason);

}  // namespace whisper_utils
