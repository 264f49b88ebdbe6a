/*
 * Decides whether a model file may be handed to the library, by reading its header and then its
 * tensor directory. One reader goes through both steps, so the directory starts where the header
 * ended. A header that fails is tried as the other kind of model, to give a clearer reason.
 */
#include "model/model_file_check.h"

#include "model/byte_source.h"
#include "model/ggml_container.h"
#include "model/vad_model_layout.h"
#include "model/whisper_model_layout.h"

namespace whisper_utils {
namespace {

ModelCheck verdict(bool loadable, std::string reason) {
  ModelCheck result;
  result.loadable = loadable;
  if (!loadable) result.reason = std::move(reason);
  return result;
}

bool isWhisperModel(ByteSource& source) {
  BoundedReader reader(source);
  WhisperHparams hparams;
  std::string reason;
  return readWhisperHeader(reader, hparams, reason);
}

bool isVadModel(ByteSource& source) {
  BoundedReader reader(source);
  std::string reason;
  return readVadHeader(reader, reason);
}

}  // namespace

ModelCheck checkWhisperModel(ByteSource& source) {
  BoundedReader reader(source);
  WhisperHparams hparams;
  std::string reason;
  if (!readWhisperHeader(reader, hparams, reason)) {
    // The other kind is tried with a reader of its own, as this one has already moved.
    return verdict(false, isVadModel(source) ? "is a VAD model, not a Whisper model" : reason);
  }
  // The expected tensors depend on the hyperparameters, so the header must be accepted first.
  const bool complete = tensorDirectoryMatches(reader, whisperTensorLayout(hparams), reason);
  return verdict(complete, reason);
}

ModelCheck checkVadModel(ByteSource& source) {
  BoundedReader reader(source);
  std::string reason;
  if (!readVadHeader(reader, reason)) {
    return verdict(false, isWhisperModel(source) ? "is a Whisper model, not a VAD model" : reason);
  }
  const bool complete = tensorDirectoryMatches(reader, vadTensorLayout(), reason);
  return verdict(complete, reason);
}

}  // namespace whisper_utils
