#include "utils/js_exception.h"

namespace whisper_utils {

void throwToJavaScript(Napi::Env env, const Napi::Error& error) noexcept {
  try {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) != napi_ok || pending) return;
    napi_throw(env, error.Value());
  } catch (...) {
    // The error's value could not even be read: the environment is going away.
  }
}

}  // namespace whisper_utils
