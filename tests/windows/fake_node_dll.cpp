// A stand-in node.dll that exports only three Node-API functions and records
// the arguments of the last call it received.
#include <node_api.h>

#include <cstdint>

#include "fake_host_call.h"

extern "C" {

__declspec(dllexport) FakeHostCall g_fake_host_last_call{};

napi_status NAPI_CDECL napi_create_int32(napi_env env, int32_t value, napi_value* result) {
  g_fake_host_last_call = {"napi_create_int32", env, value, result};
  return static_cast<napi_status>(kFakeNodeDllStatus);
}

napi_status NAPI_CDECL napi_get_undefined(napi_env env, napi_value* result) {
  g_fake_host_last_call = {"napi_get_undefined", env, 0, result};
  return napi_ok;
}

napi_status NAPI_CDECL napi_get_version(node_api_basic_env env, uint32_t* result) {
  g_fake_host_last_call = {"napi_get_version", env, 0, result};
  *result = 6;
  return napi_ok;
}
}
