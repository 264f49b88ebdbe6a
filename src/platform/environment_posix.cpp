/*
 * setenv's zero overwrite argument leaves a variable that exists untouched.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace platform {

void setIfUnset(const char* name, const char* value) { setenv(name, value, 0); }

}  // namespace platform
