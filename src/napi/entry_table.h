#pragma once
// The process-wide table of the host's Node-API functions, filled at module
// load by host discovery. Every Node-API call of the module goes through the
// forwarding entries, which read the slots of this table.
#include <node_api.h>

#include "platform/module_loader.h"

using HostFunction = platform::HostFunction;

struct NapiTableEntry {
  const char* name;
  HostFunction* slot;
};

#define NAPI_ENTRY(name, params, args) extern HostFunction g_slot_##name;
#define NAPI_VOID_ENTRY NAPI_ENTRY
#define NAPI_NORETURN_ENTRY NAPI_ENTRY
#include "napi/napi_functions.def"
#undef NAPI_ENTRY
#undef NAPI_VOID_ENTRY
#undef NAPI_NORETURN_ENTRY

constexpr int kNapiEntryCount = 137;

// The 137 entries followed by a terminating {nullptr, nullptr}.
extern const NapiTableEntry g_napi_entry_table[kNapiEntryCount + 1];
// True once discovery has chosen a host module and written its slots.
extern bool g_napi_table_loaded;

// 1 when the table is loaded (already, or by this call), 0 when no candidate
// host module supplied any entry.
int discover_and_load_napi_functions();
// Static initialiser: runs discovery.
int init_napi_dynamic_load();
// Static finaliser: clears every slot and the loaded flag.
void cleanup_napi_dynamic_load();
