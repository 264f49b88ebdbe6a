// Host discovery against fake hosts: none at all, a partial host library
// that is already loaded (libnode.so.<version>), a library found by the
// system's search (libnode.so on LD_LIBRARY_PATH), and one the search must
// not find (in the current directory, named by an empty or relative element
// of LD_LIBRARY_PATH).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <string>

#include "napi/entry_table.h"

namespace {

struct FakeHostCall {
  const char* function;
  napi_env env;
  int64_t value;
  void* result;
};

napi_env fakeEnv() { return reinterpret_cast<napi_env>(0x1234); }

bool allSlotsNull() {
  for (const NapiTableEntry* entry = g_napi_entry_table; entry->name; ++entry) {
    if (*entry->slot) return false;
  }
  return true;
}

int tableLength() {
  int n = 0;
  while (g_napi_entry_table[n].name) ++n;
  return n;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { cleanup_napi_dynamic_load(); }
  void TearDown() override { cleanup_napi_dynamic_load(); }
};

TEST_F(Discovery, TableHoldsEveryEntryOnceAndEndsWithTerminator) {
  ASSERT_EQ(tableLength(), kNapiEntryCount);
  EXPECT_EQ(g_napi_entry_table[kNapiEntryCount].slot, nullptr);
  EXPECT_STREQ(g_napi_entry_table[0].name, "napi_adjust_external_memory");
  for (int i = 0; i < kNapiEntryCount; ++i) {
    for (int j = i + 1; j < kNapiEntryCount; ++j) {
      ASSERT_STRNE(g_napi_entry_table[i].name, g_napi_entry_table[j].name);
      ASSERT_NE(g_napi_entry_table[i].slot, g_napi_entry_table[j].slot);
    }
  }
}

#if !defined(FAKE_HOST_SEARCH_ONLY) && !defined(FAKE_HOST_NOT_IN_CURRENT_DIRECTORY)

TEST_F(Discovery, WithoutHostEveryEntryFailsAndDiscoveryIsRetried) {
  napi_value value = nullptr;
  EXPECT_EQ(napi_get_undefined(fakeEnv(), &value), napi_generic_failure);
  EXPECT_EQ(napi_create_int32(fakeEnv(), 1, &value), napi_generic_failure);
  EXPECT_FALSE(g_napi_table_loaded);
  EXPECT_EQ(discover_and_load_napi_functions(), 0);
  EXPECT_TRUE(allSlotsNull());
  napi_module_register(nullptr);  // returns quietly without a host

  // A host library loaded later is picked up by the next call.
  void* host = dlopen(FAKE_HOST_LOADED_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(host, nullptr) << dlerror();
  EXPECT_EQ(napi_create_int32(fakeEnv(), 7, &value), 42);
  EXPECT_TRUE(g_napi_table_loaded);
}

TEST_F(Discovery, PartialHostForwardsArgumentsUnchangedAndLacksTheRest) {
  void* host = dlopen(FAKE_HOST_LOADED_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(host, nullptr) << dlerror();
  auto* last = static_cast<FakeHostCall*>(dlsym(host, "g_fake_host_last_call"));
  ASSERT_NE(last, nullptr);

  napi_value result = nullptr;
  EXPECT_EQ(napi_create_int32(fakeEnv(), -123456, &result), 42);  // the host's status, unchanged
  EXPECT_STREQ(last->function, "napi_create_int32");
  EXPECT_EQ(last->env, fakeEnv());
  EXPECT_EQ(last->value, -123456);
  EXPECT_EQ(last->result, &result);

  uint32_t version = 0;
  EXPECT_EQ(napi_get_version(fakeEnv(), &version), napi_ok);
  EXPECT_EQ(version, 6u);

  // Names the host does not export fail without reaching it.
  last->function = nullptr;
  bool flag = false;
  EXPECT_EQ(napi_get_boolean(fakeEnv(), true, &result), napi_generic_failure);
  EXPECT_EQ(napi_is_array(fakeEnv(), result, &flag), napi_generic_failure);
  EXPECT_EQ(last->function, nullptr);

  EXPECT_NE(g_slot_napi_create_int32, nullptr);
  EXPECT_EQ(g_slot_napi_get_boolean, nullptr);
  cleanup_napi_dynamic_load();
  EXPECT_TRUE(allSlotsNull());
  EXPECT_FALSE(g_napi_table_loaded);
}

#elif defined(FAKE_HOST_NOT_IN_CURRENT_DIRECTORY)

// The current directory holds a libnode.so and LD_LIBRARY_PATH names it (":"
// or a relative folder): it is never loaded.
TEST_F(Discovery, LibraryInTheCurrentDirectoryIsNeverLoaded) {
  EXPECT_EQ(discover_and_load_napi_functions(), 0);
  EXPECT_FALSE(g_napi_table_loaded);
  EXPECT_TRUE(allSlotsNull());
  bool loaded = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.size() >= 10 && name.compare(name.size() - 10, 10, "libnode.so") == 0)
          *static_cast<bool*>(found) = true;
        return 0;
      },
      &loaded);
  EXPECT_FALSE(loaded);
}

#else

// Nothing in this program links libnode.so: the module's static initialiser
// loaded it from the search path at start-up, and it stays loaded.
TEST_F(Discovery, LibraryOnTheSearchPathIsLoadedAtStartUpAndKept) {
  void* host = dlopen("libnode.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(host, nullptr) << "the static initialiser loads the last candidate";
  napi_value result = nullptr;
  EXPECT_EQ(napi_create_int32(fakeEnv(), 5, &result), 42);
  EXPECT_TRUE(g_napi_table_loaded);
  auto* last = static_cast<FakeHostCall*>(dlsym(host, "g_fake_host_last_call"));
  EXPECT_EQ(last->value, 5);
}

#endif

}  // namespace
