#pragma once
#include <miniaudio.h>

#include <string>

namespace whisper_utils {

// Opus decodes at 48 kHz; its longest packet holds 120 ms.
constexpr ma_uint32 kOpusRate = 48000;
constexpr int kMaxPacketFrames = 5760;

// What the Opus backends found in input they did not open: set when the
// input is Ogg or Matroska holding Opus that cannot be decoded (its reason,
// one short sentence) or Matroska holding no Opus (its codec).
struct OpusProbe {
  std::string failure;
  std::string otherCodec;
};

// miniaudio decoding backends for Opus in Ogg (through opusfile) and in
// WebM/Matroska, giving mono 32-bit float samples at 48 kHz, the pre-skip and
// the end trimming applied. Their user data is an OpusProbe.
ma_decoding_backend_vtable* oggOpusBackend();
ma_decoding_backend_vtable* webmOpusBackend();

// Averages `channels` interleaved channels of `frames` frames into `out`.
void downmixToMono(const float* in, int channels, size_t frames, float* out);

// The data format both backends' sources give: mono 32-bit float at 48 kHz
// (a miniaudio data source's onGetDataFormat).
ma_result opusSourceFormat(ma_data_source*, ma_format* format, ma_uint32* channels, ma_uint32* rate, ma_channel* map,
                           size_t mapCapacity);

}  // namespace whisper_utils
