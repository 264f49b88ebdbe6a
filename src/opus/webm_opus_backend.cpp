// Opus in WebM/Matroska: the first audio track whose codec is Opus, its
// packets decoded by libopus at 48 kHz; the header's pre-skip dropped from
// the start, each block's DiscardPadding from its end, the header's output
// gain applied.
#include <opus_multistream.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "opus/matroska_reader.h"
#include "opus/opus_backends.h"

namespace whisper_utils {
namespace {

// Input is read through miniaudio's callbacks in pieces of this size.
constexpr size_t kBufferSize = 1 << 16;

// State of one decoding session. The reader's callbacks hold a pointer to this object, so it must
// not move, and the base must stay first because the casts from miniaudio's data source pointer
// rely on it.
struct WebmOpusSource {
  ma_data_source_base base;
  ma_read_proc onRead = nullptr;
  ma_seek_proc onSeek = nullptr;
  void* io = nullptr;
  // Bytes from bufferAt up to bufferEnd have been read from the input and not yet consumed; the
  // input itself already stands after bufferEnd.
  std::vector<uint8_t> buffer;
  size_t bufferAt = 0;
  size_t bufferEnd = 0;
  MatroskaReader reader{nullptr, nullptr};
  uint64_t track = 0;
  int channels = 0;
  OpusMSDecoder* decoder = nullptr;
  // Frames still to drop from the start; decodeNextBlock counts it down, possibly over several
  // blocks.
  int preSkip = 0;
  std::vector<float> decoded;
  std::vector<float> pending;  // mono samples decoded and not yet delivered
  size_t pendingAt = 0;
  ma_uint64 cursor = 0;
  // Set once decoding has stopped, so that later reads do not ask the reader for more blocks.
  bool ended = false;

  // Fills `out` from the buffer, refilling it as needed. A count below `size` means that the input
  // gave no more.
  size_t read(void* out, size_t size) {
    auto* target = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
      if (bufferAt == bufferEnd) {
        // A large remainder goes straight to the target, which is in order because the buffer is
        // empty here. With 10000 bytes held, a read of 100000 copies those first and then reads
        // 90000 directly.
        if (size - done >= kBufferSize) {
          size_t got = 0;
          onRead(io, target + done, size - done, &got);
          return done + got;
        }
        size_t got = 0;
        onRead(io, buffer.data(), buffer.size(), &got);
        bufferAt = 0;
        bufferEnd = got;
        if (got == 0) break;
      }
      const size_t take = std::min(size - done, bufferEnd - bufferAt);
      std::memcpy(target + done, buffer.data() + bufferAt, take);
      bufferAt += take;
      done += take;
    }
    return done;
  }

  // Moves forward by consuming held bytes and seeking over the rest.
  bool skip(uint64_t bytes) {
    const size_t held = bufferEnd - bufferAt;
    if (bytes <= held) {
      bufferAt += static_cast<size_t>(bytes);
      return true;
    }
    // The input is already past the held bytes, so they are taken off the distance: skipping 70000
    // with 4000 held seeks 66000 forward.
    const uint64_t beyond = bytes - held;
    bufferAt = bufferEnd = 0;
    // The seek offset is signed, so a larger distance cannot be expressed.
    if (beyond > static_cast<uint64_t>(INT64_MAX)) return false;
    return onSeek(io, static_cast<ma_int64>(beyond), ma_seek_origin_current) == MA_SUCCESS;
  }
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Sets up the decoder from the track's OpusHead; false with `reason` set
// when the header is missing or malformed.
bool openDecoder(WebmOpusSource& source, const MatroskaTrack& track, std::string& reason) {
  const std::vector<uint8_t>& head = track.codecPrivate;
  // 19 bytes is the header without a mapping table. The upper four bits of the version byte are
  // its major part, so versions 0 to 15 are accepted.
  if (head.size() < 19 || std::memcmp(head.data(), "OpusHead", 8) != 0 || (head[8] >> 4) != 0) {
    reason = "its Opus track has no valid Opus header";
    return false;
  }
  const int channels = head[9];
  const int family = head[18];
  unsigned char mapping[255];
  int streams = 1;
  // For family 0 there is one stream, coupled for stereo (1) and not for mono (0). The value is
  // used only after the channel count has been checked below.
  int coupled = channels - 1;
  if (family == 0) {
    if (channels < 1 || channels > 2) {
      reason = "its Opus header declares " + std::to_string(channels) + " channels for a mono or stereo mapping";
      return false;
    }
    mapping[0] = 0;
    mapping[1] = 1;
  } else {
    // The table has one byte per channel after the stream and coupled counts, so 6 channels need
    // at least 27 bytes.
    if (channels < 1 || head.size() < 21 + static_cast<size_t>(channels)) {
      reason = "its Opus track has no valid Opus header";
      return false;
    }
    streams = head[19];
    coupled = head[20];
    std::memcpy(mapping, head.data() + 21, static_cast<size_t>(channels));
  }
  int error = OPUS_OK;
  // libopus checks the stream counts and the mapping itself and refuses combinations that do not
  // fit together.
  source.decoder = opus_multistream_decoder_create(kOpusRate, channels, streams, coupled, mapping, &error);
  if (source.decoder == nullptr || error != OPUS_OK) {
    reason = "its Opus header declares a channel mapping that cannot be decoded";
    return false;
  }
  // The gain is a signed number in 1/256 dB, the unit OPUS_SET_GAIN takes too: -512 lowers the
  // output by 2 dB.
  const int16_t gain = static_cast<int16_t>(le16(head.data() + 16));
  if (gain != 0) opus_multistream_decoder_ctl(source.decoder, OPUS_SET_GAIN(gain));
  source.channels = channels;
  source.preSkip = le16(head.data() + 10);
  return true;
}

// Decodes the next block into `pending`; false at the end of the audio.
bool decodeNextBlock(WebmOpusSource& source) {
  MatroskaBlock block;
  std::string reason;
  while (source.reader.nextBlock(source.track, block, reason)) {
    source.pending.clear();
    source.pendingAt = 0;
    // A block may hold several Opus packets; their samples are appended to `pending` in order.
    for (const std::vector<uint8_t>& frame : block.frames) {
      source.decoded.resize(static_cast<size_t>(kMaxPacketFrames) * static_cast<size_t>(source.channels));
      // The capacity is in frames per channel, which is why the buffer above is multiplied by the
      // channel count. The final 0 asks for normal decoding, without error correction data.
      const int got = opus_multistream_decode_float(source.decoder, frame.data(), static_cast<opus_int32>(frame.size()),
                                                    source.decoded.data(), kMaxPacketFrames, 0);
      if (got < 0) return false;  // a damaged packet ends the audio
      const size_t start = source.pending.size();
      source.pending.resize(start + static_cast<size_t>(got));
      downmixToMono(source.decoded.data(), source.channels, static_cast<size_t>(got), source.pending.data() + start);
    }
    if (block.discardPadding > 0) {
      // The padding is in nanoseconds: 6500000 becomes 312 frames at 48 kHz. A padding as long as
      // the block or longer empties it.
      const uint64_t drop = static_cast<uint64_t>(block.discardPadding) * kOpusRate / 1000000000u;
      source.pending.resize(drop >= source.pending.size() ? 0 : source.pending.size() - static_cast<size_t>(drop));
    }
    if (source.preSkip > 0) {
      // The skip moves pendingAt rather than erasing samples. A pre-skip of 1000 with blocks of
      // 960 drops the first block whole and 40 frames of the second.
      const size_t drop = std::min(source.pending.size(), static_cast<size_t>(source.preSkip));
      source.pendingAt = drop;
      source.preSkip -= static_cast<int>(drop);
    }
    if (source.pendingAt < source.pending.size()) return true;
  }
  return false;
}

// Same delivery scheme as in the Ogg backend, but without error codes: whatever stops
// decodeNextBlock is seen by the caller as the end.
ma_result readFrames(ma_data_source* dataSource, void* out, ma_uint64 frameCount, ma_uint64* framesRead) {
  auto* source = reinterpret_cast<WebmOpusSource*>(dataSource);
  auto* samples = static_cast<float*>(out);
  ma_uint64 filled = 0;
  while (filled < frameCount) {
    if (source->pendingAt == source->pending.size()) {
      // `ended` is tested first, so the reader is not called again once it has stopped.
      if (source->ended || !decodeNextBlock(*source)) {
        source->ended = true;
        break;
      }
    }
    const size_t take =
        static_cast<size_t>(std::min<ma_uint64>(frameCount - filled, source->pending.size() - source->pendingAt));
    std::memcpy(samples + filled, source->pending.data() + source->pendingAt, take * sizeof(float));
    source->pendingAt += take;
    filled += take;
  }
  source->cursor += filled;
  if (framesRead) *framesRead = filled;
  return filled == 0 ? MA_AT_END : MA_SUCCESS;
}

// The stream is read front to back only.
ma_result seekFrame(ma_data_source* dataSource, ma_uint64 frame) {
  // A seek to the current position succeeds without changing anything, which covers a rewind to 0
  // before the first read.
  return frame == reinterpret_cast<WebmOpusSource*>(dataSource)->cursor ? MA_SUCCESS : MA_NOT_IMPLEMENTED;
}

ma_result cursorOf(ma_data_source* dataSource, ma_uint64* cursor) {
  *cursor = reinterpret_cast<WebmOpusSource*>(dataSource)->cursor;
  return MA_SUCCESS;
}

// Unknown: recordings made live carry no duration; they are read to their end.
ma_result lengthOf(ma_data_source*, ma_uint64* length) {
  *length = 0;
  return MA_SUCCESS;
}

ma_data_source_vtable kSourceTable = {readFrames, seekFrame, opusSourceFormat, cursorOf, lengthOf, nullptr, 0};

// Also used for sources that init gave up half way, hence the test for a decoder that was not
// created.
void destroy(WebmOpusSource* source) {
  if (source->decoder) opus_multistream_decoder_destroy(source->decoder);
  ma_data_source_uninit(&source->base);
  delete source;
}

// Opens the container, picks a track and prepares its decoder. Each exit without success after the
// allocation goes through destroy and leaves `backend` unset.
ma_result init(void* userData, ma_read_proc onRead, ma_seek_proc onSeek, ma_tell_proc, void* io,
               const ma_decoding_backend_config*, const ma_allocation_callbacks*, ma_data_source** backend) {
  auto* probe = static_cast<OpusProbe*>(userData);
  auto* source = new (std::nothrow) WebmOpusSource{};
  if (source == nullptr) return MA_OUT_OF_MEMORY;
  ma_data_source_config config = ma_data_source_config_init();
  config.vtable = &kSourceTable;
  ma_data_source_init(&config, &source->base);
  source->onRead = onRead;
  source->onSeek = onSeek;
  source->io = io;
  source->buffer.resize(kBufferSize);
  // The lambdas capture the heap pointer, not the local variable, so they stay valid after init
  // returns and until destroy.
  source->reader = MatroskaReader([source](void* out, size_t size) { return source->read(out, size); },
                                  [source](uint64_t bytes) { return source->skip(bytes); });
  std::string reason;
  const MatroskaTrack* opus = nullptr;
  // Input without a Matroska header is simply another format, so the probe is left alone.
  if (!source->reader.readHeader()) {
    destroy(source);
    return MA_INVALID_FILE;
  }
  if (source->reader.readTracks(reason)) {
    for (const MatroskaTrack& track : source->reader.audioTracks()) {
      if (track.codec == "A_OPUS") {
        opus = &track;
        break;
      }
    }
    if (opus == nullptr) {
      // Tells the caller what was there instead: the codec of the first audio track, or that there
      // was none.
      probe->otherCodec =
          source->reader.audioTracks().empty() ? "no audio track" : source->reader.audioTracks().front().codec;
    } else if (opus->encoded) {
      reason = "its Opus track is compressed or encrypted";
    } else if (openDecoder(*source, *opus, reason)) {
      // decodeNextBlock passes this number to the reader to choose the track whose blocks it
      // wants.
      source->track = opus->number;
      *backend = &source->base;
      return MA_SUCCESS;
    }
  }
  // When the tracks were read but none is Opus, `reason` is empty and otherCodec carries the
  // finding instead.
  if (!reason.empty()) probe->failure = reason;
  destroy(source);
  return MA_INVALID_FILE;
}

void uninit(void*, ma_data_source* backend, const ma_allocation_callbacks*) {
  destroy(reinterpret_cast<WebmOpusSource*>(backend));
}

ma_decoding_backend_vtable kBackend = {init, nullptr, nullptr, nullptr, uninit};

}  // namespace

ma_decoding_backend_vtable* webmOpusBackend() { return &kBackend; }

}  // namespace whisper_utils
