#include "audio/pcm_convert.h"

#include "audio/pcm16_samples.h"
#include "errors/module_error.h"

namespace whisper_utils {

std::vector<float> convertPcm16ToFloat(const uint8_t* bytes, size_t byteLength) {
  if (byteLength % 2 != 0) {
    throw ModuleError({"Audio buffer size must be even for 16-bit PCM", error_code::kAudioBuffer, ""});
  }
  std::vector<float> samples(byteLength / 2);
  pcm16ToFloat(bytes, samples.size(), samples.data());
  return samples;
}

std::vector<float> convertAudioBufferToFloat(Napi::ArrayBuffer buffer) {
  // Two statements: the address is read before the length.
  const auto* bytes = static_cast<const uint8_t*>(buffer.Data());
  const size_t byteLength = buffer.ByteLength();
  return convertPcm16ToFloat(bytes, byteLength);
}

}  // namespace whisper_utils
