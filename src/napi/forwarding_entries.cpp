// The module's own definitions of the Node-API functions. Each makes sure the
// entry table is loaded, then tail-calls the host's function of the same name
// with its arguments unchanged; 9 (napi_generic_failure) when there is none.
#include <cstdio>
#include <cstdlib>

#include "napi/entry_table.h"

// The slot is read after discovery, which may have just written it.
#define NAPI_ENTRY(name, params, args)                                                            \
  NAPI_EXTERN napi_status NAPI_CDECL name params {                                                \
    using Fn = napi_status(NAPI_CDECL*) params;                                                   \
    if (!g_napi_table_loaded && !discover_and_load_napi_functions()) return napi_generic_failure; \
    HostFunction fn = g_slot_##name;                                                              \
    if (!fn) return napi_generic_failure;                                                         \
    return reinterpret_cast<Fn>(fn) args;                                                         \
  }
#define NAPI_VOID_ENTRY(name, params, args)                                  \
  NAPI_EXTERN void NAPI_CDECL name params {                                  \
    using Fn = void(NAPI_CDECL*) params;                                     \
    if (!g_napi_table_loaded && !discover_and_load_napi_functions()) return; \
    if (HostFunction fn = g_slot_##name) reinterpret_cast<Fn>(fn) args;      \
  }
#define NAPI_NORETURN_ENTRY(name, params, args)                                                                \
  NAPI_EXTERN NAPI_NO_RETURN void NAPI_CDECL name params {                                                     \
    using Fn = void(NAPI_CDECL*) params;                                                                       \
    if (!g_napi_table_loaded) discover_and_load_napi_functions();                                              \
    if (HostFunction fn = g_slot_##name) reinterpret_cast<Fn>(fn) args;                                        \
    /* No host to report to: end the process as the host would. */                                             \
    std::fprintf(stderr, "FATAL ERROR: %.*s %.*s\n", static_cast<int>(location_len), location ? location : "", \
                 static_cast<int>(message_len), message ? message : "");                                       \
    std::abort();                                                                                              \
  }

extern "C" {
#include "napi/napi_functions.def"
}
