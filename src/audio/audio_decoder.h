#pragma once
#include <miniaudio.h>

#include <cstddef>
#include <memory>
#include <string>

#include "model/byte_source.h"
#include "opus/opus_backends.h"

namespace whisper_utils {

// A miniaudio virtual file system serving one open file; miniaudio takes a
// pointer to it as its `ma_vfs`, so the callbacks come first.
struct CheckedFileVfs {
  ma_vfs_callbacks callbacks;
  std::FILE* file;
};

// Owns one miniaudio decoder: opened at most once, released on destruction.
// The decoder keeps pointers into itself, so the object never moves.
class AudioDecoder {
 public:
  AudioDecoder() = default;
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Both check the container first (the Vorbis comment and WAV chunk
  // checks) and refuse what would crash or hang miniaudio; on any failure
  // `reason` says why in one short sentence. A regular file is opened once:
  // miniaudio decodes the very file that was checked, through a virtual
  // file system over it, even if the path is renamed meanwhile.
  ma_result openFile(const std::string& path, const ma_decoder_config& config, std::string& reason);
  // The data must stay valid for the decoder's lifetime.
  ma_result openMemory(const void* data, size_t size, const ma_decoder_config& config, std::string& reason);
  // The sample rate of the audio itself, before resampling.
  ma_uint32 sourceRate();
  // The source's channels and bytes per sample (0 when not known).
  ma_uint32 sourceFrameBytes();
  ma_result lengthInFrames(ma_uint64* frames);
  // After a failed open: the name of the format found when it is one that
  // ffmpeg decodes and the module does not; empty otherwise.
  const std::string& otherFormat() const { return otherFormat_; }
  ma_result read(float* out, ma_uint64 frames, ma_uint64* framesRead);

 private:
  ma_result track(ma_result result);
  // The caller's configuration with the Opus backends added.
  ma_decoder_config withOpus(const ma_decoder_config& config);
  std::string unsupported(ByteSource& source);

  std::unique_ptr<FileByteSource> source_;
  CheckedFileVfs vfs_{};
  OpusProbe opusProbe_;
  std::string otherFormat_;
  ma_decoding_backend_vtable* opusBackends_[2] = {};
  ma_decoder decoder_{};
  bool open_ = false;
};

}  // namespace whisper_utils
