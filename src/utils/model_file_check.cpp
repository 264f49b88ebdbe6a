#include "utils/model_file_check.h"

#include "utils/bounded_reader.h"
#include "utils/file_byte_source.h"
#include "utils/ggml_container.h"
#include "utils/vad_model_layout.h"
#include "utils/whisper_model_layout.h"

namespace whisper_utils {

bool isLoadableWhisperModel(ByteSource& source) {
  BoundedReader reader(source);
  WhisperHparams hparams;
  return readWhisperHeader(reader, hparams) && tensorDirectoryMatches(reader, whisperTensorLayout(hparams));
}

bool isLoadableVadModel(ByteSource& source) {
  BoundedReader reader(source);
  return readVadHeader(reader) && tensorDirectoryMatches(reader, vadTensorLayout());
}

bool isLoadableWhisperModel(const std::string& path) {
  FileByteSource source(path);
  return source.isOpen() && isLoadableWhisperModel(source);
}

bool isLoadableVadModel(const std::string& path) {
  FileByteSource source(path);
  return source.isOpen() && isLoadableVadModel(source);
}

}  // namespace whisper_utils
