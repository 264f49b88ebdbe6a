#pragma once
#include <miniaudio.h>

#include <cstddef>
#include <string>

namespace whisper_utils {

// Owns one miniaudio decoder: opened at most once, released on destruction.
// The decoder keeps pointers into itself, so the object never moves.
class AudioDecoder {
 public:
  AudioDecoder() = default;
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  ma_result openFile(const std::string& path, const ma_decoder_config& config);
  // The data must stay valid for the decoder's lifetime.
  ma_result openMemory(const void* data, size_t size, const ma_decoder_config& config);
  ma_result lengthInFrames(ma_uint64* frames);
  ma_result read(float* out, ma_uint64 frames, ma_uint64* framesRead);
  // True once an open was refused for an Ogg Vorbis comment header that
  // would crash the decoder.
  bool refusedVorbisComments() const { return refusedVorbisComments_; }

 private:
  ma_result track(ma_result result);
  ma_result refuseVorbisComments();

  ma_decoder decoder_{};
  bool open_ = false;
  bool refusedVorbisComments_ = false;
};

}  // namespace whisper_utils
