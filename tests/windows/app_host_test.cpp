// A host executable under an application's own name that exports Node-API
// itself, as an Electron application does: the main program is the first
// candidate, chosen even when a node.dll is loaded too, and the slots are
// never filled from both.
#include <gtest/gtest.h>

#include "windows_test_support.h"

using namespace windows_test;

extern "C" {

napi_status NAPI_CDECL napi_create_int32(napi_env, int32_t, napi_value*) {
  return static_cast<napi_status>(kAppHostStatus);
}

napi_status NAPI_CDECL napi_get_version(node_api_basic_env, uint32_t* result) {
  *result = 6;
  return napi_ok;
}
}

namespace {

TEST(MainProgram, ExportingNodeApiUnderAnyNameIsTheHost) {
  ASSERT_NE(loadLibrary(kFakeNodeDll), nullptr);
  HMODULE module = loadModule();
  ASSERT_NE(module, nullptr);
  FakeHostCall* fake = fakeNodeDllRecord();

  napi_value value = nullptr;
  uint32_t version = 0;
  EXPECT_EQ(MODULE_ENTRY(module, napi_create_int32)(fakeEnv(), 1, &value), kAppHostStatus);
  EXPECT_EQ(MODULE_ENTRY(module, napi_get_version)(fakeEnv(), &version), napi_ok);
  EXPECT_EQ(version, 6u);
  // node.dll exports napi_get_undefined, the program does not.
  EXPECT_EQ(MODULE_ENTRY(module, napi_get_undefined)(fakeEnv(), &value), napi_generic_failure);
  EXPECT_EQ(fake->function, nullptr);
}

}  // namespace
