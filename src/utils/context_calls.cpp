/*
 * Checks and unpacks JavaScript arguments for calls that the context classes share.
 */
#include "utils/context_calls.h"

#include "utils/js_values.h"

namespace whisper_utils {

Napi::Object constructorOptions(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsObject()) throw Napi::TypeError::New(info.Env(), "Expected options object");
  return info[0].As<Napi::Object>();
}

Napi::Object modelInfoOfPath(const Napi::CallbackInfo& info, const char* type) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, "Expected model path");
  Napi::Object result = Napi::Object::New(env);
  // Only an absent argument is refused above; one of another type goes to getString with an empty
  // fallback.
  result.Set("path", getString(info[0], ""));
  result.Set("type", type);
  return result;
}

}  // namespace whisper_utils
