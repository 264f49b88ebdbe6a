/*
 * Holds the small steps both context classes share: argument checks that throw a TypeError before
 * any work is done, and the wording of a failed model load.
 */
#include "model/context_calls.h"

#include "errors/js_exception.h"
#include "log/log_sink.h"
#include "utils/js_values.h"

namespace whisper_utils {

Napi::Object constructorOptions(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsObject()) throw createTypeError(info.Env(), "Expected options object");
  return info[0].As<Napi::Object>();
}

Napi::Object modelInfoOfPath(const Napi::CallbackInfo& info, const char* type) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw createTypeError(env, "Expected model path");
  Napi::Object result = Napi::Object::New(env);
  result.Set("path", getString(info[0], ""));
  result.Set("type", type);
  return result;
}

ErrorDetail modelRefusalDetail(const std::string& message, const char* code, const std::string& path,
                               const std::string& reason) {
  // One sentence goes to the log and into the error detail, so a report from either place matches
  // the other.
  const std::string sentence = aboutFile(path, reason);
  logModuleError(sentence);
  return {message, code, sentence};
}

Napi::Error modelRefusal(Napi::Env env, const char* message, const char* code, const std::string& path,
                         const std::string& reason) {
  // Needs the JavaScript environment, unlike modelRefusalDetail, which a pool thread can call on
  // its own.
  return createError(env, modelRefusalDetail(message, code, path, reason));
}

}  // namespace whisper_utils
