/*
 * Switches the forwarding of native log lines to a JavaScript callback on or off, keeping one
 * process-wide handle that a new callback replaces.
 */
#include "addon/log_bridge.h"

#include "utils/js_values.h"

napi_threadsafe_function g_js_log_callback = nullptr;

void releaseJsLogCallback() {
  if (!g_js_log_callback) return;
  napi_release_threadsafe_function(g_js_log_callback, napi_tsfn_release);
  g_js_log_callback = nullptr;
}

void toggleNativeLog(const Napi::CallbackInfo& info) {
  if (info.Length() < 1) return;
  if (!whisper_utils::getBool(info[0], false)) {
    releaseJsLogCallback();
    return;
  }
  if (info.Length() < 2 || whisper_utils::typeOf(info[1]) != napi_function) return;
  // Queue size 0 means no limit; the initial thread count of 1 is the reference that
  // releaseJsLogCallback gives back.
  Napi::ThreadSafeFunction forwarder =
      Napi::ThreadSafeFunction::New(info.Env(), info[1].As<Napi::Function>(), "whisper_log_callback", 0, 1);
  releaseJsLogCallback();
  g_js_log_callback = forwarder;
}
