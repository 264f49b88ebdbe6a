#include <malloc.h>

#include "platform/memory_trim.h"

namespace platform {

// The CRT heap gives its free pages back by itself; _heapmin releases what
// it can of the rest.
void returnFreedMemory() { _heapmin(); }

}  // namespace platform
