#pragma once
// Test support: another file type of the f16 test model, made the way
// whisper.cpp's own tools make one (2-D weights quantized, the convolution
// biases and positional embeddings kept; everything f32 for an f32 model).
#include <ggml.h>

#include "model_bytes.h"

Bytes requantize(const Bytes& f16Model, ggml_ftype ftype);
