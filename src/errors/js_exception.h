#pragma once
#include <napi.h>

#include <exception>

#include "errors/module_error.h"

namespace whisper_utils {

// The one maker of the module's JavaScript errors: an Error with the
// detail's message and an enumerable "code"; when the detail has a reason, a
// non-enumerable "cause" as well, an Error whose message is the reason (as
// `new Error(message, { cause })` would set it). Throws the host's error.
Napi::Error createError(Napi::Env env, const ErrorDetail& detail);

// A TypeError for a call of the wrong shape, with the code
// ERR_INVALID_ARG_TYPE (or the one given).
Napi::TypeError createTypeError(Napi::Env env, const char* message, const char* code = error_code::kInvalidArgType);

// The rejection of a request whose guarded part threw: a ModuleError's coded
// error; for a JavaScript exception or a host failure, a new Error with its
// text, the code ERR_WHISPER_REQUEST and the original error as cause; for
// any other exception, its text under ERR_WHISPER_INTERNAL.
Napi::Error errorFromException(Napi::Env env, const std::exception& error);

// Makes a caught error the environment's pending JavaScript exception. While
// the environment is being torn down it can take none, and the error is
// dropped: nothing is thrown back into the host's C callbacks.
void throwToJavaScript(Napi::Env env, const Napi::Error& error) noexcept;

// Runs the body of a class's constructor. What it throws becomes the pending
// JavaScript exception, so that `new` throws it, and the constructor returns
// with the instance left unregistered. Thrown on, it would reach
// node-addon-api's constructor wrapper, which throws it into the host again
// and, while a worker's environment is torn down (worker.terminate()),
// out of the host's callback, which ends the process.
template <typename Body>
void constructing(Napi::Env env, Body&& body) noexcept {
  try {
    body();
  } catch (const Napi::Error& error) {
    throwToJavaScript(env, error);
  } catch (const std::exception& error) {
    try {
      throwToJavaScript(env, errorFromException(env, error));
    } catch (...) {
      // Not even an Error could be made: the environment is going away.
    }
  }
}

// Hands an error thrown by a JavaScript callback that the module called from
// no JavaScript frame (a thread-safe function's call), no longer pending, to
// the host's
// uncaught-exception handling: process 'uncaughtException', else the end of
// the process, on every host whatever its policy for exceptions an add-on
// leaves pending.
void reportUncaught(napi_env env, napi_value error) noexcept;
void reportUncaught(Napi::Env env, const Napi::Error& error) noexcept;

}  // namespace whisper_utils
