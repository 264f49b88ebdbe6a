/*
 * Fills a table of function pointers from whichever loaded module exports the names in the list.
 * One list is expanded twice, first into a null slot per name and then into name and slot pairs,
 * so the two cannot drift apart. Discovery runs from a static object, and can be called again
 * until a module is accepted.
 */
#include "napi/entry_table.h"

#include <initializer_list>

#define NAPI_ENTRY(name, params, args) HostFunction g_slot_##name = nullptr;
// These aliases expand through whatever NAPI_ENTRY means at the point of use, so redefining
// NAPI_ENTRY alone changes all three for the second include.
#define NAPI_VOID_ENTRY NAPI_ENTRY
#define NAPI_NORETURN_ENTRY NAPI_ENTRY
#include "napi/napi_functions.def"
#undef NAPI_ENTRY

#define NAPI_ENTRY(name, params, args) {#name, &g_slot_##name},
const NapiTableEntry g_napi_entry_table[kNapiEntryCount + 1] = {
#include "napi/napi_functions.def"
    {nullptr, nullptr},
};
#undef NAPI_ENTRY
#undef NAPI_VOID_ENTRY
#undef NAPI_NORETURN_ENTRY

bool g_napi_table_loaded = false;

namespace {

// Writes the slots of every entry the module exports; returns how many.
int resolveFrom(const platform::LoadedModule& module) {
  int resolved = 0;
  for (const NapiTableEntry* entry = g_napi_entry_table; entry->name; ++entry) {
    // A name the module lacks leaves its slot unchanged.
    if (HostFunction address = module.exportedFunction(entry->name)) {
      *entry->slot = address;
      ++resolved;
    }
  }
  return resolved;
}

bool accept(const platform::LoadedModule& module) {
  // A single resolved entry is enough to accept the module.
  if (!module || resolveFrom(module) == 0) return false;
  g_napi_table_loaded = true;
  return true;
}

}  // namespace

int discover_and_load_napi_functions() {
  if (g_napi_table_loaded) return 1;
  if (accept(platform::LoadedModule::mainProgram())) return 1;
  for (const char* host : {"node.exe", "node.dll", "electron.exe", "nw.exe"}) {
    if (accept(platform::LoadedModule::alreadyLoaded(host))) return 1;
  }
  return accept(platform::LoadedModule::load("node.dll")) ? 1 : 0;
}

int init_napi_dynamic_load() { return discover_and_load_napi_functions(); }

void cleanup_napi_dynamic_load() {
  for (const NapiTableEntry* entry = g_napi_entry_table; entry->name; ++entry) *entry->slot = nullptr;
  g_napi_table_loaded = false;
}

namespace {

struct DynamicLoadLifetime {
  DynamicLoadLifetime() { init_napi_dynamic_load(); }
  ~DynamicLoadLifetime() { cleanup_napi_dynamic_load(); }
};

DynamicLoadLifetime g_dynamic_load_lifetime;

}  // namespace
