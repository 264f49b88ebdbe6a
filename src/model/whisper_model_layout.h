#pragma once
#include <cstdint>
#include <string>

#include "model/byte_source.h"
#include "model/ggml_container.h"

namespace whisper_utils {

// The hyper-parameters at the head of a Whisper model file, in file order.
struct WhisperHparams {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;
};

// Reads a Whisper model file from its magic up to its tensor directory: the
// hyper-parameters, the mel filter bank and the vocabulary. False when a
// section is cut short or holds values whisper.cpp cannot run with, and then
// `reason` says which.
bool readWhisperHeader(BoundedReader& reader, WhisperHparams& hparams, std::string& reason);

// The tensors whisper.cpp creates for a model with these hyper-parameters
// (which readWhisperHeader accepted), all of which the file must hold.
TensorLayout whisperTensorLayout(const WhisperHparams& hparams);

}  // namespace whisper_utils
