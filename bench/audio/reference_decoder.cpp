/*
 * Decodes a file or standard input to mono 32-bit float samples at 16 kHz through miniaudio.
 * openInput sets up the decoder, then referenceDecode asks for the length, sizes the output and
 * fills it, returning false when one of these steps fails.
 */
#include "reference_decoder.h"

#include <miniaudio.h>

#include <cstdint>
#include <cstdio>

namespace audio_bench {

namespace {

bool openInput(const std::string& path, const ma_decoder_config& config, std::vector<uint8_t>& input,
               ma_decoder& decoder) {
  if (path != "-") return ma_decoder_init_file(path.c_str(), &config, &decoder) == MA_SUCCESS;
  uint8_t chunk[1024];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) input.insert(input.end(), chunk, chunk + n);
  return ma_decoder_init_memory(input.data(), input.size(), &config, &decoder) == MA_SUCCESS;
}

}  // namespace

bool referenceDecode(const std::string& path, std::vector<float>& samples) {
  const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 1, 16000);
  // ma_decoder_init_memory keeps a pointer to these bytes without copying them, so they must
  // outlive the decoder.
  std::vector<uint8_t> input;
  ma_decoder decoder;
  if (!openInput(path, config, input, decoder)) return false;
  ma_uint64 frames = 0;
  bool ok = ma_decoder_get_length_in_pcm_frames(&decoder, &frames) == MA_SUCCESS;
  if (ok) {
    samples.resize(frames);
    ok = ma_decoder_read_pcm_frames(&decoder, samples.data(), frames, nullptr) == MA_SUCCESS;
  }
  ma_decoder_uninit(&decoder);
  return ok;
}

}  // namespace audio_bench
