#pragma once
#include <napi.h>

// The classes' constructors of one environment, kept as its instance data so
// that create() can make instances however it was called.
struct ModuleClasses {
  Napi::FunctionReference whisperContext;
  Napi::FunctionReference whisperVadContext;

  static Napi::Function whisper(Napi::Env env) { return env.GetInstanceData<ModuleClasses>()->whisperContext.Value(); }
  static Napi::Function vad(Napi::Env env) { return env.GetInstanceData<ModuleClasses>()->whisperVadContext.Value(); }
};
