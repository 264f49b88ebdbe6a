// Opus in Ogg, decoded by opusfile (which also applies the pre-skip, the end
// trimming given by the last page's granule position and the header's
// output gain, and follows chained streams), its channels averaged to mono.
#include <opusfile.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "opus/opus_backends.h"

namespace whisper_utils {
namespace {

// The most channels opusfile decodes (its internal OP_NCHANNELS_MAX).
constexpr size_t kMaxChannels = 8;

// One decoding session: created in init, handed to opusfile as its stream pointer and to miniaudio
// as the data source, and freed in uninit. It must keep its address for its whole life. The base
// has to stay the first member, because miniaudio's data source functions and the casts back to
// this type use one and the same pointer.
struct OggOpusSource {
  ma_data_source_base base;
  ma_read_proc onRead;
  ma_seek_proc onSeek;
  ma_tell_proc onTell;
  void* io;
  OggOpusFile* file;
  // Position in mono frames of the next sample to deliver: advanced by readFrames, set to the
  // target by seekFrame.
  ma_uint64 cursor;
  std::vector<float> interleaved;
  std::vector<float> pending;  // mono samples decoded and not yet delivered
  // Index of the next sample to deliver. When it equals pending.size() nothing is left and
  // readFrames must decode again.
  size_t pendingAt = 0;
};

// Gives opusfile its convention: a negative value for a failure, 0 at the end, else the byte
// count. MA_AT_END is not a failure here, since it may come with the last bytes of the input.
int readBytes(void* stream, unsigned char* out, int bytes) {
  auto* source = static_cast<OggOpusSource*>(stream);
  size_t got = 0;
  const ma_result result = source->onRead(source->io, out, static_cast<size_t>(bytes), &got);
  if (result != MA_SUCCESS && result != MA_AT_END) return -1;
  return static_cast<int>(got);
}

// Translates the stdio origin into miniaudio's and the result into 0 or -1, as opusfile expects.
int seekBytes(void* stream, opus_int64 offset, int whence) {
  auto* source = static_cast<OggOpusSource*>(stream);
  const ma_seek_origin origin = whence == SEEK_SET   ? ma_seek_origin_start
                                : whence == SEEK_END ? ma_seek_origin_end
                                                     : ma_seek_origin_current;
  return source->onSeek(source->io, offset, origin) == MA_SUCCESS ? 0 : -1;
}

// The tell callback is optional; without one the position is reported as unavailable with -1.
opus_int64 tellBytes(void* stream) {
  auto* source = static_cast<OggOpusSource*>(stream);
  ma_int64 position = 0;
  if (source->onTell == nullptr || source->onTell(source->io, &position) != MA_SUCCESS) return -1;
  return position;
}

// The close callback is null, so op_free leaves the input open; it belongs to whoever passed it to
// init.
const OpusFileCallbacks kCallbacks = {readBytes, seekBytes, tellBytes, nullptr};

// Decodes the next packets into `pending`; false at the end of the audio or
// on an error that ends it.
bool decodeMore(OggOpusSource& source, ma_result& result) {
  // opusfile needs room for a whole packet of the most channels it decodes.
  source.interleaved.resize(static_cast<size_t>(kMaxPacketFrames) * kMaxChannels);
  while (true) {
    int link = -1;
    // The return value counts frames per channel, not floats: 960 stereo frames fill 1920 floats
    // of `interleaved` and become 960 samples in `pending`.
    const int got =
        op_read_float(source.file, source.interleaved.data(), static_cast<int>(source.interleaved.size()), &link);
    if (got == OP_HOLE) continue;  // a gap in the stream: decoding goes on after it
    // Zero is the end of the last link; the remaining negative codes are errors that end the
    // audio. `pending` is left as it was, fully delivered.
    if (got <= 0) {
      result = got == 0 ? MA_AT_END : MA_INVALID_DATA;
      return false;
    }
    source.pending.resize(static_cast<size_t>(got));
    source.pendingAt = 0;
    // Links of a chained stream may differ in channel count, so the count is asked for the link
    // these samples came from.
    downmixToMono(source.interleaved.data(), op_channel_count(source.file, link), static_cast<size_t>(got),
                  source.pending.data());
    return true;
  }
}

// Copies from `pending` and calls decodeMore whenever it runs dry. With 960-frame packets a
// request for 1000 frames takes 960, decodes again and takes 40, leaving pendingAt at 40 for the
// next call.
ma_result readFrames(ma_data_source* dataSource, void* out, ma_uint64 frameCount, ma_uint64* framesRead) {
  auto* source = static_cast<OggOpusSource*>(dataSource);
  auto* samples = static_cast<float*>(out);
  ma_uint64 filled = 0;
  ma_result result = MA_SUCCESS;
  while (filled < frameCount) {
    if (source->pendingAt == source->pending.size() && !decodeMore(*source, result)) break;
    const size_t take =
        static_cast<size_t>(std::min<ma_uint64>(frameCount - filled, source->pending.size() - source->pendingAt));
    std::memcpy(samples + filled, source->pending.data() + source->pendingAt, take * sizeof(float));
    source->pendingAt += take;
    filled += take;
  }
  source->cursor += filled;
  if (framesRead) *framesRead = filled;
  // An end or error met after some frames were copied is held back, so those frames are not lost;
  // the next call asks decodeMore again.
  if (filled > 0) return MA_SUCCESS;
  return result == MA_SUCCESS ? MA_AT_END : result;
}

// On failure the cursor and the pending samples stay untouched.
ma_result seekFrame(ma_data_source* dataSource, ma_uint64 frame) {
  auto* source = static_cast<OggOpusSource*>(dataSource);
  if (op_pcm_seek(source->file, static_cast<ogg_int64_t>(frame)) != 0) return MA_ERROR;
  source->cursor = frame;
  // Samples decoded before the jump belong to the old position and would otherwise be delivered
  // first at the new one.
  source->pending.clear();
  source->pendingAt = 0;
  return MA_SUCCESS;
}

ma_result cursorOf(ma_data_source* dataSource, ma_uint64* cursor) {
  *cursor = static_cast<OggOpusSource*>(dataSource)->cursor;
  return MA_SUCCESS;
}

ma_result lengthOf(ma_data_source* dataSource, ma_uint64* length) {
  // A link of -1 asks for the total over all links. The call gives a negative code when the input
  // cannot be seeked, and the length is then reported as 0.
  const ogg_int64_t total = op_pcm_total(static_cast<OggOpusSource*>(dataSource)->file, -1);
  *length = total > 0 ? static_cast<ma_uint64>(total) : 0;
  return MA_SUCCESS;
}

ma_data_source_vtable kSourceTable = {readFrames, seekFrame, opusSourceFormat, cursorOf, lengthOf, nullptr, 0};

// Turns the error of op_open_callbacks into the phrase stored in OpusProbe::failure. Codes not
// listed, such as a failed read, get the general phrase.
const char* openFailure(int error) {
  switch (error) {
    case OP_ENOTFORMAT:
    case OP_EBADHEADER:
      return "its Ogg Opus header is malformed";
    case OP_EVERSION:
      return "its Ogg Opus version is not supported";
    case OP_EIMPL:
      return "its Ogg Opus stream uses a feature that is not supported";
    case OP_EBADLINK:
    case OP_EBADTIMESTAMP:
      return "its Ogg Opus stream is damaged";
    case OP_EFAULT:
      return "its Ogg Opus stream could not be allocated";
    default:
      return "its Ogg Opus stream cannot be read";
  }
}

// Whether the input is Ogg whose first packet is an Opus identification
// header ("OpusHead"), from its first page.
bool startsOggOpus(ma_read_proc onRead, ma_seek_proc onSeek, void* io) {
  // Room for the largest case: 27 fixed bytes of an Ogg page header, up to 255 segment sizes and
  // the 8 bytes of the signature. Zeroing keeps page[26] defined after a short read.
  unsigned char page[27 + 255 + 8] = {};
  size_t got = 0;
  onRead(io, page, sizeof page, &got);
  // Back to the first byte, so that opusfile, or another decoder tried after this one, sees the
  // whole input.
  onSeek(io, 0, ma_seek_origin_start);
  // Byte 26 holds the number of segment sizes that precede the data. With one segment the packet
  // starts at 28, and 36 bytes must have been read.
  const size_t packet = 27 + static_cast<size_t>(page[26]);
  return got >= packet + 8 && std::memcmp(page, "OggS", 4) == 0 && std::memcmp(page + packet, "OpusHead", 8) == 0;
}

// Input that is not Ogg Opus is refused without touching the probe; a failure after that check
// leaves its reason there. On success the caller owns the source through `backend` and gives it
// back to uninit.
ma_result init(void* userData, ma_read_proc onRead, ma_seek_proc onSeek, ma_tell_proc onTell, void* io,
               const ma_decoding_backend_config*, const ma_allocation_callbacks*, ma_data_source** backend) {
  if (!startsOggOpus(onRead, onSeek, io)) return MA_INVALID_FILE;
  auto* source = new (std::nothrow) OggOpusSource{};
  if (source == nullptr) return MA_OUT_OF_MEMORY;
  // The callbacks must be in place before op_open_callbacks, which already reads the headers
  // through them.
  source->onRead = onRead;
  source->onSeek = onSeek;
  source->onTell = onTell;
  source->io = io;
  ma_data_source_config config = ma_data_source_config_init();
  config.vtable = &kSourceTable;
  ma_data_source_init(&config, &source->base);
  // Ogg holding something else (Vorbis, FLAC, Speex) was left to the other
  // decoders above; this is Opus, and any failure is the reason.
  int error = 0;
  // No bytes read ahead are passed (null, 0), because startsOggOpus has rewound the input.
  source->file = op_open_callbacks(source, &kCallbacks, nullptr, 0, &error);
  if (source->file == nullptr) {
    static_cast<OpusProbe*>(userData)->failure = openFailure(error);
    ma_data_source_uninit(&source->base);
    delete source;
    return MA_INVALID_FILE;
  }
  *backend = &source->base;
  return MA_SUCCESS;
}

// The opusfile handle goes first, as it holds the source as its stream pointer.
void uninit(void*, ma_data_source* backend, const ma_allocation_callbacks*) {
  auto* source = reinterpret_cast<OggOpusSource*>(backend);
  op_free(source->file);
  ma_data_source_uninit(&source->base);
  delete source;
}

// Only opening through callbacks is offered; the entries for file paths and memory are null.
ma_decoding_backend_vtable kBackend = {init, nullptr, nullptr, nullptr, uninit};

}  // namespace

ma_decoding_backend_vtable* oggOpusBackend() { return &kBackend; }

// Each output is optional and skipped when null. Both backends put this function in their data
// source tables, so a change here must hold for both.
ma_result opusSourceFormat(ma_data_source*, ma_format* format, ma_uint32* channels, ma_uint32* rate, ma_channel* map,
                           size_t mapCapacity) {
  if (format) *format = ma_format_f32;
  if (channels) *channels = 1;
  if (rate) *rate = kOpusRate;
  if (map && mapCapacity > 0) map[0] = MA_CHANNEL_MONO;
  return MA_SUCCESS;
}

// Dividing by the channel count keeps the mean within the range of the inputs: 0.5 and -0.1 give
// 0.2. A single channel is copied as it is.
void downmixToMono(const float* in, int channels, size_t frames, float* out) {
  if (channels <= 1) {
    std::memcpy(out, in, frames * sizeof(float));
    return;
  }
  const float scale = 1.0f / static_cast<float>(channels);
  for (size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += in[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    out[i] = sum * scale;
  }
}

}  // namespace whisper_utils
