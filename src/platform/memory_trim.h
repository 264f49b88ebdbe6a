#pragma once

namespace platform {

// Hands memory the allocator holds free back to the operating system, where
// the allocator can be told to (glibc's malloc_trim); elsewhere does nothing.
// After a model or a large decoding buffer has been freed, glibc would
// otherwise keep much of it in its arenas for the life of the process.
void returnFreedMemory();

}  // namespace platform
