#pragma once
#include <napi.h>

// The process-wide log forwarder: a thread-safe function over the callback
// handed to toggleNativeLog, or null while logging is switched off.
extern napi_threadsafe_function g_js_log_callback;

// Releases the forwarder's thread reference (if there is one) and empties the slot.
void releaseJsLogCallback();

// Shared body of WhisperContext.toggleNativeLog and WhisperVadContext.toggleNativeLog.
void toggleNativeLog(const Napi::CallbackInfo& info);
