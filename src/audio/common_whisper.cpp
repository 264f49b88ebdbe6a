#include "audio/common_whisper.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "addon/log_sink.h"
#include "audio/audio_decoder.h"
#include "audio/stdin_bytes.h"
#include "platform/file_paths.h"
#include "utils/file_problem.h"
#include "utils/module_error.h"

namespace whisper_utils {

namespace {

constexpr ma_uint32 kSampleRate = 16000;

void report(const char* format, ma_result result) {
  std::fprintf(stderr, format, ma_result_description(result));
}

// Why bytes that exist did not open: none at all, an Ogg Vorbis stream the
// decoder must not see, or no format the decoders know.
std::string unopenedBytesReason(const AudioDecoder& decoder, const unsigned char* bytes, size_t size) {
  if (size == 0) return "is empty";
  if (decoder.refusedVorbisComments()) return "an Ogg Vorbis stream whose comment header is damaged";
  return "not a supported audio format (" + firstBytes(bytes, size) + ")";
}

std::string unopenedFileReason(const AudioDecoder& decoder, const std::string& path) {
  std::string problem = fileProblem(path);
  if (!problem.empty()) return problem;
  unsigned char bytes[8] = {};
  size_t size = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openForReading(path), std::fclose);
  if (file) size = std::fread(bytes, 1, sizeof bytes, file.get());
  return unopenedBytesReason(decoder, bytes, size);
}

bool openStandardInput(AudioDecoder& decoder, const ma_decoder_config& config, std::vector<uint8_t>& input,
                       std::string& reason) {
  input = readStandardInput();
  const ma_result result = decoder.openMemory(input.data(), input.size(), config);
  if (result != MA_SUCCESS) {
    report("Error: failed to open audio data from stdin (%s)\n", result);
    reason = unopenedBytesReason(decoder, input.data(), input.size());
    return false;
  }
  std::fprintf(stderr, "%s: read %zu bytes from stdin\n", "read_audio_data", input.size());
  return true;
}

// A path that opens as no file is tried as audio data held in the text itself.
bool openPath(AudioDecoder& decoder, const ma_decoder_config& config, const std::string& path,
              std::string& reason) {
  ma_result result = decoder.openFile(path, config);
  if (result != MA_SUCCESS) result = decoder.openMemory(path.data(), path.size(), config);
  if (result != MA_SUCCESS) {
    report("error: failed to read audio data as wav (%s)\n", result);
    reason = unopenedFileReason(decoder, path);
    return false;
  }
  return true;
}

// The announced length comes from the file's own header and may claim far
// more than the file holds, so memory follows the frames actually decoded:
// no more than kReservedFrames are reserved on its word, and the samples grow
// chunk by chunk as the decoder delivers them.
constexpr ma_uint64 kReservedFrames = 60ull * 60 * kSampleRate;
constexpr ma_uint64 kChunkFrames = 1ull << 20;
constexpr ma_uint64 kUnknownLength = UINT64_MAX;

ma_result readUpTo(AudioDecoder& decoder, ma_uint64 limit, std::vector<float>& samples) {
  ma_uint64 filled = 0;
  ma_result result = MA_SUCCESS;
  for (ma_uint64 wanted = std::min(limit, kChunkFrames); wanted > 0;
       wanted = std::min(limit - filled, kChunkFrames)) {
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
// such input is read to its end; audio without frames fails the first read.
bool readFrames(AudioDecoder& decoder, std::vector<float>& samples, std::string& reason) {
  ma_uint64 announced = 0;
  ma_result result = decoder.lengthInFrames(&announced);
  if (result != MA_SUCCESS) {
    report("error: failed to retrieve the length of the audio data (%s)\n", result);
    reason = std::string("the decoder cannot tell the length of its audio (") + ma_result_description(result) + ")";
    return false;
  }
  samples.reserve(static_cast<size_t>(std::min(announced, kReservedFrames)));
  result = readUpTo(decoder, announced != 0 ? announced : kUnknownLength, samples);
  if (samples.empty()) {
    report("error: failed to read the frames of the audio data (%s)\n", result);
    reason = "holds no audio frames";
    return false;
  }
  padToAnnounced(samples, announced);
  return true;
}

}  // namespace

std::vector<float> loadAudioFile(const std::string& path) {
  const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 1, kSampleRate);
  std::vector<uint8_t> input;
  AudioDecoder decoder;
  std::string reason;
  const bool opened =
      path == "-" ? openStandardInput(decoder, config, input, reason) : openPath(decoder, config, path, reason);
  std::vector<float> samples;
  if (!opened || !readFrames(decoder, samples, reason)) {
    const std::string sentence = aboutFile(path, reason);
    logModuleError(sentence);
    throw ModuleError({"Failed to load audio file: " + path, error_code::kAudio, sentence});
  }
  return samples;
}

}  // namespace whisper_utils
