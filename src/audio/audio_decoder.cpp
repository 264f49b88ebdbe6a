#include "audio/audio_decoder.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace whisper_utils {

#ifdef _WIN32
namespace {

// Paths arrive as UTF-8; the narrow Windows file functions would read them in
// the ANSI code page. Invalid UTF-8 gives an empty path, which opens nothing.
std::wstring widen(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
  return wide;
}

}  // namespace
#endif

AudioDecoder::~AudioDecoder() {
  if (open_) ma_decoder_uninit(&decoder_);
}

ma_result AudioDecoder::track(ma_result result) {
  open_ = result == MA_SUCCESS;
  return result;
}

ma_result AudioDecoder::openFile(const std::string& path, const ma_decoder_config& config) {
#ifdef _WIN32
  return track(ma_decoder_init_file_w(widen(path).c_str(), &config, &decoder_));
#else
  return track(ma_decoder_init_file(path.c_str(), &config, &decoder_));
#endif
}

ma_result AudioDecoder::openMemory(const void* data, size_t size, const ma_decoder_config& config) {
  return track(ma_decoder_init_memory(data, size, &config, &decoder_));
}

ma_result AudioDecoder::lengthInFrames(ma_uint64* frames) {
  return ma_decoder_get_length_in_pcm_frames(&decoder_, frames);
}

ma_result AudioDecoder::read(float* out, ma_uint64 frames, ma_uint64* framesRead) {
  return ma_decoder_read_pcm_frames(&decoder_, out, frames, framesRead);
}

}  // namespace whisper_utils
