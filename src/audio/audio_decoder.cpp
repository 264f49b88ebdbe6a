/*
 * Opens audio from a path or from memory for miniaudio to decode, and puts into words why an input
 * is refused. Both ways in run the container checks before miniaudio starts with two Opus backends
 * added to the caller's config; a path that FileByteSource cannot open skips the checks. A checked
 * file is decoded through callbacks over the handle already open, so the bytes checked and the
 * bytes decoded come from one file. The length, read and source queries need a successful open
 * first.
 */
#include "audio/audio_decoder.h"

#include "audio/vorbis_comment_check.h"
#include "audio/wav_chunk_check.h"
#include "ffmpeg/other_formats.h"
#include "model/byte_source.h"
#include "platform/file_paths.h"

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

// The cast holds because openFile passes a CheckedFileVfs and miniaudio hands the same pointer
// back to the callbacks.
std::FILE* fileOf(ma_vfs* vfs) { return static_cast<CheckedFileVfs*>(vfs)->file; }

// Opens nothing: it ignores the path and hands out the shared handle, rewound because an earlier
// reader may have left it anywhere.
ma_result openChecked(ma_vfs* vfs, const char*, ma_uint32 mode, ma_vfs_file* file) {
  if (mode != MA_OPEN_MODE_READ || platform::seekFile(fileOf(vfs), 0, SEEK_SET) != 0) return MA_ACCESS_DENIED;
  *file = fileOf(vfs);
  return MA_SUCCESS;
}

ma_result openCheckedWide(ma_vfs* vfs, const wchar_t*, ma_uint32 mode, ma_vfs_file* file) {
  return openChecked(vfs, nullptr, mode, file);
}

// The file belongs to the decoder's FileByteSource.
ma_result closeChecked(ma_vfs*, ma_vfs_file) { return MA_SUCCESS; }

// As miniaudio's own stdio callbacks do.
ma_result readChecked(ma_vfs*, ma_vfs_file file, void* out, size_t size, size_t* read) {
  auto* stream = static_cast<std::FILE*>(file);
  const size_t got = std::fread(out, 1, size, stream);
  if (read) *read = got;
  // A short read still succeeds: asked for 4096 bytes with 100 left, it returns 100, and the next
  // call gets 0 and MA_AT_END.
  if (got == size) return MA_SUCCESS;
  if (got == 0 && std::feof(stream)) return MA_AT_END;
  return std::ferror(stream) ? MA_IO_ERROR : MA_SUCCESS;
}

ma_result writeChecked(ma_vfs*, ma_vfs_file, const void*, size_t, size_t*) { return MA_ACCESS_DENIED; }

ma_result seekChecked(ma_vfs*, ma_vfs_file file, ma_int64 offset, ma_seek_origin origin) {
  const int whence = origin == ma_seek_origin_start ? SEEK_SET : origin == ma_seek_origin_end ? SEEK_END : SEEK_CUR;
  return platform::seekFile(static_cast<std::FILE*>(file), offset, whence) == 0 ? MA_SUCCESS : MA_ERROR;
}

ma_result tellChecked(ma_vfs*, ma_vfs_file file, ma_int64* cursor) {
  const int64_t position = platform::tellFile(static_cast<std::FILE*>(file));
  if (position < 0) return MA_ERROR;
  *cursor = position;
  return MA_SUCCESS;
}

ma_result infoChecked(ma_vfs*, ma_vfs_file file, ma_file_info* info) {
  auto* stream = static_cast<std::FILE*>(file);
  // The size comes from seeking to the end, so the position is saved and put back; otherwise the
  // decoder's next read would start there.
  const int64_t position = platform::tellFile(stream);
  if (position < 0 || platform::seekFile(stream, 0, SEEK_END) != 0) return MA_ERROR;
  const int64_t size = platform::tellFile(stream);
  if (platform::seekFile(stream, position, SEEK_SET) != 0 || size < 0) return MA_ERROR;
  info->sizeInBytes = static_cast<ma_uint64>(size);
  return MA_SUCCESS;
}

}  // namespace

// Call it after a failed open, since it relies on what the Opus attempt left in opusProbe_. A
// specific reason wins over the general one with the first bytes.
std::string AudioDecoder::unsupported(ByteSource& source) {
  if (source.size() == 0) return "is empty";
  if (!opusProbe_.failure.empty()) return opusProbe_.failure;
  otherFormat_ = otherFormatName(source, opusProbe_.otherCodec);
  if (!otherFormat_.empty()) return "is " + otherFormat_ + ", which the module does not decode itself";
  return "is not a supported audio format (first bytes " + firstBytes(source, kShownBytes) + ")";
}

ma_decoder_config AudioDecoder::withOpus(const ma_decoder_config& config) {
  // The config only points at this array and at opusProbe_, so both are members that outlive this
  // call.
  opusBackends_[0] = oggOpusBackend();
  opusBackends_[1] = webmOpusBackend();
  ma_decoder_config opus = config;
  opus.ppCustomBackendVTables = opusBackends_;
  opus.customBackendCount = 2;
  opus.pCustomBackendUserData = &opusProbe_;
  return opus;
}

AudioDecoder::~AudioDecoder() {
  if (open_) ma_decoder_uninit(&decoder_);
}

// The open attempts pass their results through here, so the destructor uninitialises decoder_ only
// after a success.
ma_result AudioDecoder::track(ma_result result) {
  open_ = result == MA_SUCCESS;
  return result;
}

ma_result AudioDecoder::openFile(const std::string& path, const ma_decoder_config& callerConfig, std::string& reason) {
  const ma_decoder_config config = withOpus(callerConfig);
  source_ = std::make_unique<FileByteSource>(path);
  if (!source_->isOpen()) {
    // Not a regular file (a pipe, a device) or none at all: miniaudio opens the path.
#ifdef _WIN32
    const ma_result result = track(ma_decoder_init_file_w(platform::widePath(path).c_str(), &config, &decoder_));
#else
    const ma_result result = track(ma_decoder_init_file(path.c_str(), &config, &decoder_));
#endif
    if (result != MA_SUCCESS) reason = source_->openFailure();
    return result;
  }
  if (!containerFits(*source_, reason)) return track(MA_INVALID_FILE);
  // The order is that of the fields in ma_vfs_callbacks.
  vfs_.callbacks = {openChecked,  openCheckedWide, closeChecked, readChecked,
                    writeChecked, seekChecked,     tellChecked,  infoChecked};
  // source_ still owns this handle and must stay alive while the decoder reads.
  vfs_.file = source_->rewound();
  // The path only gives the extension, which picks the decoder tried first.
  const ma_result result = track(ma_decoder_init_vfs(&vfs_, path.c_str(), &config, &decoder_));
  if (result != MA_SUCCESS) reason = unsupported(*source_);
  return result;
}

ma_result AudioDecoder::openMemory(const void* data, size_t size, const ma_decoder_config& callerConfig,
                                   std::string& reason) {
  const ma_decoder_config config = withOpus(callerConfig);
  // Serves the checks and the failure reason only. The decoder reads the caller's data without
  // copying it, so that data must stay valid while decoding goes on.
  MemoryByteSource source(static_cast<const uint8_t*>(data), size);
  if (!containerFits(source, reason)) return track(MA_INVALID_FILE);
  const ma_result result = track(ma_decoder_init_memory(data, size, &config, &decoder_));
  if (result != MA_SUCCESS) reason = unsupported(source);
  return result;
}

// Asks the backend because the decoder itself reports the converted rate: a 44100 Hz file opened
// with a 16000 Hz config gives 44100 here. 0 means the query failed.
ma_uint32 AudioDecoder::sourceRate() {
  ma_uint32 rate = 0;
  if (ma_data_source_get_data_format(decoder_.pBackend, nullptr, nullptr, &rate, nullptr, 0) != MA_SUCCESS) return 0;
  return rate;
}

ma_uint32 AudioDecoder::sourceFrameBytes() {
  ma_format format = ma_format_unknown;
  ma_uint32 channels = 0;
  if (ma_data_source_get_data_format(decoder_.pBackend, &format, &channels, nullptr, nullptr, 0) != MA_SUCCESS)
    return 0;
  // Two channels of 16-bit samples give 2 * 2 = 4 bytes.
  return channels * ma_get_bytes_per_sample(format);
}

ma_result AudioDecoder::lengthInFrames(ma_uint64* frames) {
  return ma_decoder_get_length_in_pcm_frames(&decoder_, frames);
}

ma_result AudioDecoder::read(float* out, ma_uint64 frames, ma_uint64* framesRead) {
  return ma_decoder_read_pcm_frames(&decoder_, out, frames, framesRead);
}

}  // namespace whisper_utils
