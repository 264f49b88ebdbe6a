#pragma once
#include <string>

#include "model/byte_source.h"

namespace whisper_utils {

// The verdict on a model file. `reason` is one short English sentence
// without the file's name or a final stop, saying why the file is refused
// ("is a VAD model, not a Whisper model", "has 96 encoder layers; at most 85
// fit the library's graph budget", "no such file"); empty when `loadable`.
struct ModelCheck {
  bool loadable = false;
  std::string reason;
};

// Reads a model file's header and tensor directory before the library sees
// it: loadable only for a file the library can load and run without
// crashing and that holds every tensor its header announces, with its data.
ModelCheck checkWhisperModel(ByteSource& source);
ModelCheck checkVadModel(ByteSource& source);

}  // namespace whisper_utils
