/*
 * Builds coded JavaScript errors from C++ failures and hands them to the host. An ErrorDetail
 * becomes an Error through createError, which errorFromException also uses for caught exceptions.
 * The two hand-over functions are noexcept, so reading an error's value is guarded there.
 */
#include "errors/js_exception.h"

namespace whisper_utils {
namespace {

void setCause(Napi::Object error, Napi::Value cause) {
  error.DefineProperty(Napi::PropertyDescriptor::Value(
      "cause", cause, static_cast<napi_property_attributes>(napi_writable | napi_configurable)));
}

// Keeps the static type, so a TypeError comes back as a TypeError.
template <typename E>
E withCode(E error, const char* code) {
  error.Set("code", Napi::String::New(error.Env(), code));
  return error;
}

}  // namespace

Napi::Error createError(Napi::Env env, const ErrorDetail& detail) {
  Napi::Error error = withCode(Napi::Error::New(env, detail.message), detail.code.c_str());
  if (!detail.reason.empty()) setCause(error.Value(), Napi::Error::New(env, detail.reason).Value());
  return error;
}

Napi::TypeError createTypeError(Napi::Env env, const char* message, const char* code) {
  return withCode(Napi::TypeError::New(env, message), code);
}

Napi::Error errorFromException(Napi::Env env, const std::exception& error) {
  // Asked first because Napi::Error is itself a std::exception, which detailOf would report under
  // the internal code.
  const auto* fromJavaScript = dynamic_cast<const Napi::Error*>(&error);
  if (!fromJavaScript) return createError(env, detailOf(error));
  Napi::Error wrapped = createError(env, ErrorDetail{error.what(), error_code::kRequest, ""});
  Napi::Value original = fromJavaScript->Value();
  // The empty reason above left the cause unset, so the original goes in here, unless it has no
  // value or is not an object.
  if (!original.IsEmpty() && original.IsObject()) setCause(wrapped.Value(), original);
  return wrapped;
}

void throwToJavaScript(Napi::Env env, const Napi::Error& error) noexcept {
  try {
    bool pending = false;
    // An exception already pending is kept and this one is dropped.
    if (napi_is_exception_pending(env, &pending) != napi_ok || pending) return;
    napi_throw(env, error.Value());
  } catch (...) {
    // The error's value could not even be read: the environment is going away.
  }
}

void reportUncaught(napi_env env, napi_value error) noexcept { napi_fatal_exception(env, error); }

void reportUncaught(Napi::Env env, const Napi::Error& error) noexcept {
  try {
    reportUncaught(env, static_cast<napi_value>(error.Value()));
  } catch (...) {
    // The error's value could not even be read: the environment is going away.
  }
}

}  // namespace whisper_utils
