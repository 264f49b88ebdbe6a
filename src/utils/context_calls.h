#pragma once
// The calls that WhisperContext and WhisperVadContext answer alike.
#include <napi.h>

namespace whisper_utils {

// The constructor's options object; TypeError "Expected options object"
// when the first argument is missing or not an object.
Napi::Object constructorOptions(const Napi::CallbackInfo& info);

// The static loadModelInfo(path): {path, type} without reading the file;
// TypeError "Expected model path" without an argument.
Napi::Object modelInfoOfPath(const Napi::CallbackInfo& info, const char* type);

}  // namespace whisper_utils
