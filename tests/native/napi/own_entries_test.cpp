// This program exports its own forwarding entries (it is linked with
// -rdynamic), so the main program appears to export Node-API. Discovery must
// refuse those addresses: calling them would recurse forever.
#include <gtest/gtest.h>

#include "napi/entry_table.h"

TEST(Discovery, NeverTakesTheModulesOwnEntriesForTheHost) {
  cleanup_napi_dynamic_load();
  napi_value value = nullptr;
  EXPECT_EQ(napi_get_undefined(reinterpret_cast<napi_env>(0x1), &value), napi_generic_failure);
  EXPECT_FALSE(g_napi_table_loaded);
  EXPECT_EQ(g_slot_napi_get_undefined, nullptr);
}
