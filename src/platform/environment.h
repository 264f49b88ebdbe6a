#pragma once
// The process's environment variables.

namespace platform {

// Sets `name` to `value` unless the variable is already set.
void setIfUnset(const char* name, const char* value);

}  // namespace platform
