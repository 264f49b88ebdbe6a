#pragma once
#include <napi.h>

// The classes' constructors of one environment, kept as its instance data so
// that create() can make instances however it was called.
struct ModuleClasses {
  Napi::FunctionReference whisperContext;
  Napi::FunctionReference whisperVadContext;

  // Hands `classes` to the environment, which deletes it at its teardown;
  // throws the host's error (and deletes it) when that fails.
  static void install(Napi::Env env, ModuleClasses* classes) {
    napi_status status = napi_set_instance_data(
        env, classes, [](napi_env, void* data, void*) { delete static_cast<ModuleClasses*>(data); }, nullptr);
    if (status != napi_ok) {
      delete classes;
      NAPI_THROW_IF_FAILED_VOID(env, status);
    }
  }
  static Napi::Function whisper(Napi::Env env) { return of(env).whisperContext.Value(); }
  static Napi::Function vad(Napi::Env env) { return of(env).whisperVadContext.Value(); }

 private:
  static ModuleClasses& of(Napi::Env env) {
    void* data = nullptr;
    napi_status status = napi_get_instance_data(env, &data);
    if (status != napi_ok) throw Napi::Error::New(env);
    return *static_cast<ModuleClasses*>(data);
  }
};
