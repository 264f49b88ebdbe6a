#pragma once
// Test support: model files as bytes, and where their fields sit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

std::string sharedPath(const std::string& relative);
Bytes readFile(const std::string& path);

int32_t getI32(const Bytes& bytes, size_t offset);
void putI32(Bytes& bytes, size_t offset, int32_t value);

struct TensorEntry {
  size_t offset;  // of the header's first field, n_dims
  int32_t nDims;
  int32_t nameLength;
  std::string name;
  size_t dataOffset;
  size_t dataSize;
};

// Where the tensor directory begins: after the vocabulary of a Whisper model,
// after the fixed-size header of a VAD model.
size_t whisperDirectoryStart(const Bytes& model);
size_t vadDirectoryStart(const Bytes& model);
// The entries of the directory of an intact model (f32 and f16 data only).
std::vector<TensorEntry> tensorEntries(const Bytes& model, size_t directoryStart);

#include "model/whisper_model_layout.h"

// The hyper-parameters at the head of a Whisper model's bytes.
whisper_utils::WhisperHparams hparamsOf(const Bytes& model);

// A Whisper model with other hyper-parameters, made from an f32 or f16 one:
// every tensor the new model has is written with its new shape, keeping as
// many of the old tensor's leading bytes as fit (a shortened positional
// embedding keeps its first rows) and zero after them; so do the mel filter
// bank and, unless `tokens` replaces it, the vocabulary (a count of -1 keeps
// the old one).
Bytes withHparams(const Bytes& model, const whisper_utils::WhisperHparams& hparams,
                  const std::vector<std::string>* tokens = nullptr);
