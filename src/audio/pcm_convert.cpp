/*
 * Turns PCM bytes, given directly or in an ArrayBuffer, into a new vector of floats; both ways
 * share one length check.
 */
#include "audio/pcm_convert.h"

#include "errors/module_error.h"

namespace whisper_utils {

std::vector<float> convertPcm16ToFloat(const uint8_t* bytes, size_t byteLength) {
  // An odd length would end in half a sample; zero passes and gives an empty vector.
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

namespace {

// A power of two, so scaling is exact: -32768 gives -1.0, 32767 just under 1.0.
constexpr float kPcm16Scale = 1.0f / 32768.0f;

// The signed cast makes the upper half negative: bytes 00 80 form 0x8000, thus -32768.
inline int16_t littleEndian16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

void pcm16ToFloat(const uint8_t* bytes, size_t count, float* out) {
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(littleEndian16(bytes + 2 * i)) * kPcm16Scale;
  }
}

}  // namespace whisper_utils
