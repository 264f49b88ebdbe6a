#pragma once
#include <napi.h>

namespace whisper_utils {

// Makes a caught error the environment's pending JavaScript exception. While
// the environment is being torn down it can take none, and the error is
// dropped: nothing is thrown back into the host's C callbacks.
void throwToJavaScript(Napi::Env env, const Napi::Error& error) noexcept;

}  // namespace whisper_utils
