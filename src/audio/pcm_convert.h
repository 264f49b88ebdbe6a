#pragma once
#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace whisper_utils {

// Little-endian signed 16-bit PCM to floats (divided by 32768). Throws
// ModuleError "Audio buffer size must be even for 16-bit PCM"
// (ERR_WHISPER_AUDIO_BUFFER).
std::vector<float> convertPcm16ToFloat(const uint8_t* bytes, size_t byteLength);

// The same for the bytes of a JavaScript ArrayBuffer.
std::vector<float> convertAudioBufferToFloat(Napi::ArrayBuffer buffer);

// Writes count little-endian signed 16-bit samples as floats scaled by 2^-15.
void pcm16ToFloat(const uint8_t* bytes, size_t count, float* out);

}  // namespace whisper_utils
