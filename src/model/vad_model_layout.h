#pragma once
#include <string>

#include "model/byte_source.h"
#include "model/ggml_container.h"

namespace whisper_utils {

// Reads a VAD model file from its magic up to its tensor directory: the model
// type, its version and the network's hyper-parameters. whisper.cpp builds
// its detection graph for one network only, Silero's 16 kHz model, so the
// header must describe exactly that network. On failure `reason` says why.
bool readVadHeader(BoundedReader& reader, std::string& reason);

// The tensors whisper.cpp creates for that network, all of which the file
// must hold.
TensorLayout vadTensorLayout();

}  // namespace whisper_utils
