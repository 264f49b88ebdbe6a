#pragma once
// The calls that WhisperContext and WhisperVadContext answer alike.
#include <napi.h>

#include <string>

namespace whisper_utils {

// The constructor's options object; TypeError "Expected options object"
// when the first argument is missing or not an object.
Napi::Object constructorOptions(const Napi::CallbackInfo& info);

// The static loadModelInfo(path): {path, type} without reading the file;
// TypeError "Expected model path" without an argument.
Napi::Object modelInfoOfPath(const Napi::CallbackInfo& info, const char* type);

// The constructor's error for a model that did not load: `message` with
// `code`, its cause "<path>: <reason>", which is also logged. An empty reason
// means the library itself refused the file (its own log says more).
Napi::Error modelRefusal(Napi::Env env, const char* message, const char* code, const std::string& path,
                         const std::string& reason);

}  // namespace whisper_utils
