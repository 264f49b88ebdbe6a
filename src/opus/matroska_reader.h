#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace whisper_utils {

// The audio track of a WebM/Matroska file as read from its Tracks element.
struct MatroskaTrack {
  uint64_t number = 0;
  std::string codec;
  std::vector<uint8_t> codecPrivate;
  bool encoded = false;  // compressed or encrypted blocks (ContentEncodings)
};

// One block of the chosen track: its frames and the nanoseconds of audio
// to drop from its end (DiscardPadding).
struct MatroskaBlock {
  std::vector<std::vector<uint8_t>> frames;
  int64_t discardPadding = 0;
};

// Reads a WebM/Matroska stream front to back without seeking backwards:
// what MediaRecorder writes is handled as any other file (no duration, no
// cues, a segment and clusters of unknown size). Every size is checked
// against bounds before anything is allocated; a stream that ends early ends
// the audio.
class MatroskaReader {
 public:
  // Reads up to `size` bytes into `out`, returning how many (0 at the end).
  using Read = std::function<size_t(void* out, size_t size)>;
  // Moves forward by `bytes`; false when that is not possible.
  using Skip = std::function<bool(uint64_t bytes)>;

  MatroskaReader(Read read, Skip skip) : read_(std::move(read)), skip_(std::move(skip)) {}

  // False when the bytes are no WebM/Matroska file.
  bool readHeader();
  // Reads up to the first cluster. False, with `reason` set, when the
  // segment holds no track list before its audio or the list is malformed.
  bool readTracks(std::string& reason);
  const std::vector<MatroskaTrack>& audioTracks() const { return tracks_; }

  // The next block of track `number`. False at the end of the stream, and
  // with `reason` set when the stream is malformed.
  bool nextBlock(uint64_t number, MatroskaBlock& block, std::string& reason);

 private:
  struct Header {
    uint32_t id = 0;
    uint64_t size = 0;
    bool unknownSize = false;
  };
  bool readHeaderOf(Header& header);
  bool readBytes(std::vector<uint8_t>& out, uint64_t size);
  bool parseTracks(const std::vector<uint8_t>& bytes);
  bool parseBlock(const uint8_t* data, size_t size, uint64_t number, MatroskaBlock& block, bool& ours);

  Read read_;
  Skip skip_;
  std::vector<MatroskaTrack> tracks_;
  bool ended_ = false;
};

}  // namespace whisper_utils
