#pragma once
#include <napi.h>

#include <string>

namespace whisper_utils {

// The UTF-8 contents of a JavaScript string; the default for an empty handle
// or any other type (a boxed String object included).
std::string getString(Napi::Value value, const std::string& defaultValue);

// The value of a JavaScript boolean; the default for an empty handle or any
// other type, whatever its truthiness.
bool getBool(Napi::Value value, bool defaultValue);

// The JavaScript type of a value; throws the host's error when it cannot say.
napi_valuetype typeOf(Napi::Value value);

// Releases a thread-safe function on the JavaScript thread of `env`. When the
// host refuses the release (its environment is going away), the function is
// at least unreferenced, so that it cannot keep the event loop alive; with a
// null `env` (another environment's thread) it is only released.
void releaseThreadsafeFunction(napi_env env, napi_threadsafe_function function);

}  // namespace whisper_utils
