#pragma once
// Functions of the host process that are not part of Node-API, looked up at
// run time by name: the module links against no host library.

namespace platform {

// The address of the function the host process exports under `name` (from
// its executable or the libraries it has loaded), or null.
void* hostSymbol(const char* name);

}  // namespace platform
