#include "audio/audio_decoder.h"

#include "audio/vorbis_comment_check.h"
#include "platform/file_paths.h"
#include "utils/file_byte_source.h"
#include "utils/memory_byte_source.h"

namespace whisper_utils {

AudioDecoder::~AudioDecoder() {
  if (open_) ma_decoder_uninit(&decoder_);
}

ma_result AudioDecoder::refuseVorbisComments() {
  refusedVorbisComments_ = true;
  return track(MA_INVALID_FILE);
}

ma_result AudioDecoder::track(ma_result result) {
  open_ = result == MA_SUCCESS;
  return result;
}

ma_result AudioDecoder::openFile(const std::string& path, const ma_decoder_config& config) {
  FileByteSource source(path);
  if (source.isOpen() && !vorbisCommentsFit(source)) return refuseVorbisComments();
#ifdef _WIN32
  return track(ma_decoder_init_file_w(platform::widePath(path).c_str(), &config, &decoder_));
#else
  return track(ma_decoder_init_file(path.c_str(), &config, &decoder_));
#endif
}

ma_result AudioDecoder::openMemory(const void* data, size_t size, const ma_decoder_config& config) {
  MemoryByteSource source(static_cast<const uint8_t*>(data), size);
  if (!vorbisCommentsFit(source)) return refuseVorbisComments();
  return track(ma_decoder_init_memory(data, size, &config, &decoder_));
}

ma_result AudioDecoder::lengthInFrames(ma_uint64* frames) {
  return ma_decoder_get_length_in_pcm_frames(&decoder_, frames);
}

ma_result AudioDecoder::read(float* out, ma_uint64 frames, ma_uint64* framesRead) {
  return ma_decoder_read_pcm_frames(&decoder_, out, frames, framesRead);
}

}  // namespace whisper_utils
