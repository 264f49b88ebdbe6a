#include <dlfcn.h>

#include "platform/host_symbols.h"

namespace platform {

// The module defines none of the names it asks for, so the global scope
// finds the host's, from its executable or from a shared library of its own.
void* hostSymbol(const char* name) { return dlsym(RTLD_DEFAULT, name); }

}  // namespace platform
