// A stand-in Node-API host library that exports only a few Node-API
// functions, recording the arguments each call receives.
#include <node_api.h>

#include <cstdint>

extern "C" {

struct FakeHostCall {
  const char* function;
  napi_env env;
  int64_t value;
  void* result;
};

__attribute__((visibility("default"))) FakeHostCall g_fake_host_last_call{};

__attribute__((visibility("default"))) napi_status napi_create_int32(napi_env env, int32_t value, napi_value* result) {
  g_fake_host_last_call = {"napi_create_int32", env, value, result};
  return static_cast<napi_status>(42);
}

__attribute__((visibility("default"))) napi_status napi_get_undefined(napi_env env, napi_value* result) {
  g_fake_host_last_call = {"napi_get_undefined", env, 0, result};
  return napi_ok;
}

__attribute__((visibility("default"))) napi_status napi_get_version(node_api_basic_env env, uint32_t* result) {
  g_fake_host_last_call = {"napi_get_version", env, 0, result};
  *result = 6;
  return napi_ok;
}
}
