#pragma once
// The calls that WhisperContext and WhisperVadContext answer alike.
#include <napi.h>

#include <string>

#include "errors/module_error.h"

namespace whisper_utils {

// The constructor's options object; TypeError "Expected options object"
// when the first argument is missing or not an object.
Napi::Object constructorOptions(const Napi::CallbackInfo& info);

// The static loadModelInfo(path): {path, type} without reading the file;
// TypeError "Expected model path" without an argument.
Napi::Object modelInfoOfPath(const Napi::CallbackInfo& info, const char* type);

// The failure of a model that did not load: `message` with `code`, its
// reason "<path>: <reason>", which is also logged. Any thread.
ErrorDetail modelRefusalDetail(const std::string& message, const char* code, const std::string& path,
                               const std::string& reason);

// The constructor's error for a model that did not load, as above.
Napi::Error modelRefusal(Napi::Env env, const char* message, const char* code, const std::string& path,
                         const std::string& reason);

}  // namespace whisper_utils
