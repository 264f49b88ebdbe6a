#pragma once
// The folder that holds the module's own file (index.node), as UTF-8.
#include <string>

namespace platform {

// Empty when the loader cannot tell.
std::string moduleFolder();

}  // namespace platform
