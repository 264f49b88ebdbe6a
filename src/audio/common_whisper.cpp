#include "audio/common_whisper.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "audio/audio_decoder.h"
#include "audio/stdin_bytes.h"

namespace whisper_utils {

namespace {

constexpr ma_uint32 kSampleRate = 16000;

void report(const char* format, ma_result result) {
  std::fprintf(stderr, format, ma_result_description(result));
}

bool openStandardInput(AudioDecoder& decoder, const ma_decoder_config& config,
                       std::vector<uint8_t>& input) {
  input = readStandardInput();
  const ma_result result = decoder.openMemory(input.data(), input.size(), config);
  if (result != MA_SUCCESS) {
    report("Error: failed to open audio data from stdin (%s)\n", result);
    return false;
  }
  std::fprintf(stderr, "%s: read %zu bytes from stdin\n", "read_audio_data", input.size());
  return true;
}

// A path that opens as no file is tried as audio data held in the text itself.
bool openPath(AudioDecoder& decoder, const ma_decoder_config& config, const std::string& path) {
  ma_result result = decoder.openFile(path, config);
  if (result != MA_SUCCESS) result = decoder.openMemory(path.data(), path.size(), config);
  if (result != MA_SUCCESS) {
    report("error: failed to read audio data as wav (%s)\n", result);
    return false;
  }
  return true;
}

bool readFrames(AudioDecoder& decoder, std::vector<float>& samples) {
  ma_uint64 frames = 0;
  ma_result result = decoder.lengthInFrames(&frames);
  if (result != MA_SUCCESS) {
    report("error: failed to retrieve the length of the audio data (%s)\n", result);
    return false;
  }
  samples.assign(frames, 0.0f);
  result = decoder.read(samples.data(), frames, nullptr);
  if (result != MA_SUCCESS) {
    report("error: failed to read the frames of the audio data (%s)\n", result);
    return false;
  }
  return true;
}

}  // namespace

std::vector<float> loadAudioFile(const std::string& path) {
  const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 1, kSampleRate);
  std::vector<uint8_t> input;
  AudioDecoder decoder;
  const bool opened =
      path == "-" ? openStandardInput(decoder, config, input) : openPath(decoder, config, path);
  std::vector<float> samples;
  if (!opened || !readFrames(decoder, samples)) {
    throw std::runtime_error("Failed to load audio file: " + path);
  }
  return samples;
}

}  // namespace whisper_utils
