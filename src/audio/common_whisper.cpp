#include "audio/common_whisper.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "audio/audio_decoder.h"
#include "ffmpeg/ffmpeg_decoder.h"
#include "log/log_sink.h"
#include "platform/child_process.h"
#include "platform/stream_input.h"

namespace whisper_utils {

namespace {

constexpr ma_uint32 kSampleRate = 16000;

void report(const std::string& what, ma_result result) {
  writeModuleLogLine("error", what + " (" + ma_result_description(result) + ")\n");
}

using StopCheck = std::function<bool()>;

void readOrThrow(platform::StreamRead outcome) {
  if (outcome == platform::StreamRead::stopped) throw AudioLoadStopped();
}

const std::string kTooLong =
    "holds more than " + std::to_string(kMaxAudioSeconds / 3600) + " hours of audio, the most that is decoded";

// The bytes a stream may send, bounded while they arrive: once its first
// kProbeBytes are in, they must open as audio, and the source format they
// announce bounds what 4 hours of it can take (its frame size at the source
// rate, a tenth more for the container, compressed formats well below). So
// an endless stream fails as soon as it is past either, not once memory is
// gone.
class StreamBound {
 public:
  explicit StreamBound(const ma_decoder_config& config) : config_(config) {}

  bool accept(const std::vector<uint8_t>& read) {
    if (limit_ == 0 && read.size() >= kProbeBytes) {
      AudioDecoder probe;
      std::string ignored;
      if (probe.openMemory(read.data(), read.size(), config_, ignored) != MA_SUCCESS) {
        reason_ = "is no audio stream that can be decoded";
        return false;
      }
      const uint64_t frameBytes = std::max<ma_uint32>(probe.sourceFrameBytes(), 1);
      limit_ =
          uint64_t(kMaxAudioSeconds) * std::max<ma_uint32>(probe.sourceRate(), 1) * frameBytes * 11 / 10 + kProbeBytes;
    }
    if (limit_ != 0 && read.size() > limit_) {
      reason_ = kTooLong;
      return false;
    }
    return true;
  }
  platform::StreamAccept asAccept() {
    return [this](const std::vector<uint8_t>& read) { return accept(read); };
  }
  const std::string& reason() const { return reason_; }

 private:
  static constexpr size_t kProbeBytes = 1 << 20;
  ma_decoder_config config_;
  uint64_t limit_ = 0;
  std::string reason_;
};

bool openStandardInput(AudioDecoder& decoder, const ma_decoder_config& config, std::vector<uint8_t>& input,
                       const StopCheck& stopRequested, std::string& reason) {
  StreamBound bound(config);
  const platform::StreamRead outcome = platform::readStandardInput(input, stopRequested, bound.asAccept());
  readOrThrow(outcome);
  if (outcome == platform::StreamRead::refused) {
    reason = bound.reason();
    return false;
  }
  const ma_result result = decoder.openMemory(input.data(), input.size(), config, reason);
  if (result != MA_SUCCESS) {
    report("Error: failed to open audio data from stdin", result);
    return false;
  }
  writeModuleLogLine("info", "read_audio_data: read " + std::to_string(input.size()) + " bytes from stdin\n");
  return true;
}

// A path that opens as no file is tried as audio data held in the text
// itself; the reason given is the file's. A stream named by the path is read
// into `input` first.
bool openPath(AudioDecoder& decoder, const ma_decoder_config& config, const std::string& path,
              std::vector<uint8_t>& input, const StopCheck& stopRequested, std::string& reason,
              std::string& otherFormat) {
  ma_result result = MA_INVALID_FILE;
  if (platform::isStreamPath(path)) {
    StreamBound bound(config);
    const platform::StreamRead outcome = platform::readStreamPath(path, input, stopRequested, bound.asAccept());
    readOrThrow(outcome);
    if (outcome == platform::StreamRead::complete) {
      result = decoder.openMemory(input.data(), input.size(), config, reason);
    } else if (outcome == platform::StreamRead::refused) {
      reason = bound.reason();
      return false;
    } else {
      reason = "cannot be read";
    }
  } else {
    result = decoder.openFile(path, config, reason);
  }
  std::string textReason;
  otherFormat = decoder.otherFormat();
  if (result != MA_SUCCESS) result = decoder.openMemory(path.data(), path.size(), config, textReason);
  if (result != MA_SUCCESS) {
    report("error: failed to read audio data as wav", result);
    return false;
  }
  return true;
}

// The announced length comes from the file's own header and may claim far
// more than the file holds, so memory follows the frames actually decoded:
// no more than kReservedFrames are reserved on its word, and the samples grow
// chunk by chunk as the decoder delivers them, up to kMaxFrames.
constexpr ma_uint64 kReservedFrames = 60ull * 60 * kSampleRate;
constexpr ma_uint64 kChunkFrames = 1ull << 18;
constexpr ma_uint64 kMaxFrames = ma_uint64(kMaxAudioSeconds) * kSampleRate;

ma_result readUpTo(AudioDecoder& decoder, ma_uint64 limit, std::vector<float>& samples,
                   const StopCheck& stopRequested) {
  ma_uint64 filled = 0;
  ma_result result = MA_SUCCESS;
  for (ma_uint64 wanted = std::min(limit, kChunkFrames); wanted > 0; wanted = std::min(limit - filled, kChunkFrames)) {
    // Asked only once something was decoded: input that fails at once still
    // fails as such.
    if (filled > 0 && stopRequested()) throw AudioLoadStopped();
    samples.resize(static_cast<size_t>(filled + wanted));
    ma_uint64 delivered = 0;
    result = decoder.read(samples.data() + filled, wanted, &delivered);
    filled += delivered;
    if (result != MA_SUCCESS || delivered < wanted) break;
  }
  samples.resize(static_cast<size_t>(filled));
  return result;
}

// A decoder that ends a little before its announced length (resampler
// latency, a truncated file) still yields the announced length, the rest
// silent; padding longer than the decoded audio is not believed.
void padToAnnounced(std::vector<float>& samples, ma_uint64 announced) {
  if (announced > samples.size() && announced - samples.size() <= samples.size()) {
    samples.resize(static_cast<size_t>(announced), 0.0f);
  }
}

// A length of 0 also means "unknown" (a FLAC stream written to a pipe), so
// such input is read to its end; no input is read more than one frame past
// the longest audio decoded. Audio without frames fails the first read.
bool readFrames(AudioDecoder& decoder, std::vector<float>& samples, const StopCheck& stopRequested,
                std::string& reason) {
  const ma_uint32 rate = decoder.sourceRate();
  if (rate < kMinSourceRate) {
    reason = "declares a sample rate of " + std::to_string(rate) + " Hz; decoding needs at least " +
             std::to_string(kMinSourceRate) + " Hz";
    return false;
  }
  ma_uint64 announced = 0;
  ma_result result = decoder.lengthInFrames(&announced);
  if (result != MA_SUCCESS) {
    report("error: failed to retrieve the length of the audio data (%s)\n", result);
    reason = "its length cannot be told";
    return false;
  }
  samples.reserve(static_cast<size_t>(std::min(announced, kReservedFrames)));
  result =
      readUpTo(decoder, announced != 0 ? std::min(announced, kMaxFrames + 1) : kMaxFrames + 1, samples, stopRequested);
  if (samples.empty()) {
    report("error: failed to read the frames of the audio data (%s)\n", result);
    reason = "holds no audio frames";
    return false;
  }
  if (samples.size() > kMaxFrames) {
    reason = kTooLong;
    return false;
  }
  padToAnnounced(samples, std::min(announced, kMaxFrames));
  return true;
}

}  // namespace

// A format the module does not decode itself goes to ffmpeg: the file
// itself, or the bytes of a stream written to a temporary file (ffmpeg seeks
// in MP4 files whose index comes last).
bool decodeOtherFormat(const std::string& path, const std::vector<uint8_t>& input, const std::string& format,
                       const StopCheck& stopRequested, std::vector<float>& samples, std::string& reason) {
  std::string missing;
  const std::string program = ffmpegProgram(missing);
  if (program.empty()) {
    reason = "is " + format + ", which needs ffmpeg: " + missing;
    return false;
  }
  platform::TemporaryFile copy;
  const bool stream = path == "-" || !input.empty();
  if (stream && !copy.write(input)) {
    reason = "is " + format + ", and no temporary file for ffmpeg could be written";
    return false;
  }
  const FfmpegOutcome outcome =
      decodeWithFfmpeg(program, stream ? copy.path() : path, kMaxFrames, stopRequested, samples, reason);
  if (outcome == FfmpegOutcome::stopped) throw AudioLoadStopped();
  if (outcome == FfmpegOutcome::failed) reason = "is " + format + ", and " + reason;
  return outcome == FfmpegOutcome::decoded;
}

std::vector<float> loadAudioFile(const std::string& path, const std::function<bool()>& stopRequested) {
  const StopCheck stop = stopRequested ? stopRequested : StopCheck([] { return false; });
  const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 1, kSampleRate);
  std::vector<uint8_t> input;
  AudioDecoder decoder;
  std::string reason;
  std::string otherFormat;
  const bool opened = path == "-" ? openStandardInput(decoder, config, input, stop, reason)
                                  : openPath(decoder, config, path, input, stop, reason, otherFormat);
  if (path == "-") otherFormat = decoder.otherFormat();
  std::vector<float> samples;
  const bool decoded = opened
                           ? readFrames(decoder, samples, stop, reason)
                           : !otherFormat.empty() && decodeOtherFormat(path, input, otherFormat, stop, samples, reason);
  if (!decoded) {
    const AudioFileError error(path, reason);
    logModuleError(error.detail().reason);
    throw error;
  }
  return samples;
}

}  // namespace whisper_utils
