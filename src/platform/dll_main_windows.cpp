// The module's DLL entry point. The C runtime calls it after the static
// initialisers, which have already run host discovery once.
#include <windows.h>

#include "napi/entry_table.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // A missing host must never make the module fail to load.
  if (reason == DLL_PROCESS_ATTACH) discover_and_load_napi_functions();
  return TRUE;
}
