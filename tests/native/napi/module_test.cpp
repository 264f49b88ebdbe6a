// The built index.node in a process that exports no Node-API: the module
// loads, its forwarding entries answer 9 and nothing else is exported.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <node_api.h>

TEST(ModuleWithoutHost, LoadsAndItsEntriesReturnGenericFailure) {
  void* module = dlopen(WHISPER_NAPI_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using GetUndefined = napi_status (*)(napi_env, napi_value*);
  auto getUndefined = reinterpret_cast<GetUndefined>(dlsym(module, "napi_get_undefined"));
  ASSERT_NE(getUndefined, nullptr);
  napi_value value = nullptr;
  EXPECT_EQ(getUndefined(reinterpret_cast<napi_env>(0x1), &value), napi_generic_failure);

  using Version = int32_t (*)();
  auto version = reinterpret_cast<Version>(dlsym(module, "node_api_module_get_api_version_v1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 6);
  EXPECT_NE(dlsym(module, "napi_register_module_v1"), nullptr);
  EXPECT_EQ(dlsym(module, "whisper_init_from_file_with_params"), nullptr);
  EXPECT_EQ(dlsym(module, "ma_decoder_init_file"), nullptr);
}
