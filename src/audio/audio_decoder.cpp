#include "audio/audio_decoder.h"

#include "audio/vorbis_comment_check.h"
#include "audio/wav_chunk_check.h"
#include "platform/file_paths.h"
#include "utils/file_byte_source.h"
#include "utils/memory_byte_source.h"

namespace whisper_utils {
namespace {

constexpr size_t kShownBytes = 8;

bool containerFits(ByteSource& source, std::string& reason) {
  if (!vorbisCommentsFit(source)) {
    reason = "its Ogg Vorbis comment header claims more than it holds";
    return false;
  }
  return wavChunksFit(source, reason);
}

std::string unsupported(ByteSource& source) {
  if (source.size() == 0) return "is empty";
  return "is not a supported audio format (first bytes " + firstBytes(source, kShownBytes) + ")";
}

}  // namespace

AudioDecoder::~AudioDecoder() {
  if (open_) ma_decoder_uninit(&decoder_);
}

ma_result AudioDecoder::track(ma_result result) {
  open_ = result == MA_SUCCESS;
  return result;
}

ma_result AudioDecoder::openFile(const std::string& path, const ma_decoder_config& config, std::string& reason) {
  FileByteSource source(path);
  if (source.isOpen() && !containerFits(source, reason)) return track(MA_INVALID_FILE);
#ifdef _WIN32
  const ma_result result = track(ma_decoder_init_file_w(platform::widePath(path).c_str(), &config, &decoder_));
#else
  const ma_result result = track(ma_decoder_init_file(path.c_str(), &config, &decoder_));
#endif
  if (result != MA_SUCCESS) reason = source.isOpen() ? unsupported(source) : source.openFailure();
  return result;
}

ma_result AudioDecoder::openMemory(const void* data, size_t size, const ma_decoder_config& config,
                                   std::string& reason) {
  MemoryByteSource source(static_cast<const uint8_t*>(data), size);
  if (!containerFits(source, reason)) return track(MA_INVALID_FILE);
  const ma_result result = track(ma_decoder_init_memory(data, size, &config, &decoder_));
  if (result != MA_SUCCESS) reason = unsupported(source);
  return result;
}

ma_uint32 AudioDecoder::sourceRate() {
  ma_uint32 rate = 0;
  if (ma_data_source_get_data_format(decoder_.pBackend, nullptr, nullptr, &rate, nullptr, 0) != MA_SUCCESS) return 0;
  return rate;
}

ma_result AudioDecoder::lengthInFrames(ma_uint64* frames) {
  return ma_decoder_get_length_in_pcm_frames(&decoder_, frames);
}

ma_result AudioDecoder::read(float* out, ma_uint64 frames, ma_uint64* framesRead) {
  return ma_decoder_read_pcm_frames(&decoder_, out, frames, framesRead);
}

}  // namespace whisper_utils
