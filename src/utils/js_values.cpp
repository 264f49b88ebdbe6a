/*
 * Reads JavaScript values by their exact type, without coercion, and releases thread-safe
 * functions.
 */
#include "utils/js_values.h"

namespace whisper_utils {

napi_valuetype typeOf(Napi::Value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(value.Env(), value, &type);
  NAPI_THROW_IF_FAILED(value.Env(), status, napi_undefined);
  return type;
}

std::string getString(Napi::Value value, const std::string& defaultValue) {
  // The empty check comes first because an empty handle has no type for typeOf to report.
  if (value.IsEmpty() || typeOf(value) != napi_string) return defaultValue;
  return value.As<Napi::String>().Utf8Value();
}

bool getBool(Napi::Value value, bool defaultValue) {
  if (value.IsEmpty() || typeOf(value) != napi_boolean) return defaultValue;
  return value.As<Napi::Boolean>().Value();
}

void releaseThreadsafeFunction(napi_env env, napi_threadsafe_function function) {
  // env is tested after the release has failed, so a null env still releases.
  if (napi_release_threadsafe_function(function, napi_tsfn_release) != napi_ok && env) {
    napi_unref_threadsafe_function(env, function);
  }
}

}  // namespace whisper_utils
