#pragma once
// The failures the module reports: a fixed message, a stable code and, where
// there is more to say, the reason: one sentence naming what was refused and
// why, which JavaScript receives as the Error's cause.
#include <stdexcept>
#include <string>

namespace whisper_utils {

namespace error_code {
// A call of the wrong shape (TypeError): a missing or wrongly typed argument.
constexpr const char* kInvalidArgType = "ERR_INVALID_ARG_TYPE";
// An argument or option of the right type whose value cannot be used
// (TypeError): a regular expression or grammar that does not parse, say.
constexpr const char* kInvalidArgValue = "ERR_INVALID_ARG_VALUE";
// A method called on an object that is not an instance of its class (TypeError).
constexpr const char* kInvalidThis = "ERR_INVALID_THIS";
constexpr const char* kModel = "ERR_WHISPER_MODEL";
constexpr const char* kVadModel = "ERR_WHISPER_VAD_MODEL";
constexpr const char* kAudio = "ERR_WHISPER_AUDIO";
constexpr const char* kAudioBuffer = "ERR_WHISPER_AUDIO_BUFFER";
constexpr const char* kEmptyAudio = "ERR_WHISPER_EMPTY_AUDIO";
constexpr const char* kAudioTooLong = "ERR_WHISPER_AUDIO_TOO_LONG";
constexpr const char* kReleased = "ERR_WHISPER_RELEASED";
constexpr const char* kCancelled = "ERR_WHISPER_CANCELLED";
constexpr const char* kTranscription = "ERR_WHISPER_TRANSCRIPTION";
// JavaScript code run by the request (an option getter) threw, or the host
// refused a call the request needed; the cause is what was thrown.
constexpr const char* kRequest = "ERR_WHISPER_REQUEST";
// Any other failure (out of memory).
constexpr const char* kInternal = "ERR_WHISPER_INTERNAL";
}  // namespace error_code

struct ErrorDetail {
  std::string message;
  std::string code;
  // Empty when the message says all there is.
  std::string reason;
};

// Thrown where a failure's reason is known; the request handlers and the job
// workers turn it into a JavaScript Error with its code and cause.
class ModuleError : public std::runtime_error {
 public:
  explicit ModuleError(ErrorDetail detail);
  const ErrorDetail& detail() const { return detail_; }

 private:
  ErrorDetail detail_;
};

// A ModuleError's own detail; any other standard exception's text under
// ERR_WHISPER_INTERNAL.
ErrorDetail detailOf(const std::exception& error);

// "<path>: <reason>", the form of every reason about a file. The empty path
// and standard input ("-") are named in words.
std::string aboutFile(const std::string& path, const std::string& reason);

}  // namespace whisper_utils
