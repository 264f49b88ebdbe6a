#pragma once
// The JavaScript side of the native log: toggleNativeLog and the forwarder
// that carries the library's lines to the callback it installs.
#include <napi.h>

// The process-wide log forwarder, g_js_log_callback: a thread-safe function
// over the callback handed to toggleNativeLog, or none while logging is off.
// Any thread may forward lines; installing and releasing happen on JavaScript
// threads. A line reaches the callback only if the forwarder it was posted to
// is still installed when the line comes up on the JavaScript thread.

// A thread-safe function named "whisper_log_callback" over the callback, with
// an unlimited queue and one thread reference; throws the host's error.
napi_threadsafe_function createLogForwarder(Napi::Env env, Napi::Function callback);

// Releases the installed forwarder and installs one created in `owner` instead.
// A quiet forwarder takes the lines it receives off standard error.
void installJsLogCallback(napi_threadsafe_function forwarder, napi_env owner, bool quiet);

// Releases the forwarder's thread reference (if there is one) and empties the
// slot, on the JavaScript thread of `caller`.
void releaseJsLogCallback(napi_env caller);

// The same, only if the installed forwarder was created in `env` (its teardown).
void releaseJsLogCallbackOf(napi_env env);

// Queues (level, text) for the callback without blocking; does nothing while
// off. True when a quiet forwarder took the line: it is not to be written to
// standard error.
bool forwardLogLine(const char* level, const char* text) noexcept;

// Shared body of WhisperContext.toggleNativeLog and WhisperVadContext.toggleNativeLog:
// (true, callback[, { quiet }]) installs a forwarder over the callback (quiet:
// true keeps the lines it receives off standard error), a false or
// non-boolean flag releases the installed one; anything else does nothing.
void toggleNativeLog(const Napi::CallbackInfo& info);
