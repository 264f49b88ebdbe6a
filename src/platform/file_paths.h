#pragma once
// File names arrive from JavaScript as UTF-8. POSIX file functions take them
// as they are; Windows' narrow ones would read them in the ANSI code page, so
// there they go to the wide functions as UTF-16.
#include <cstdio>
#include <string>

namespace platform {

// The file opened for binary reading, or null.
std::FILE* openForReading(const std::string& utf8Path);

#ifdef _WIN32
// The UTF-16 form of a UTF-8 path; empty when the path is not valid UTF-8,
// so that it names no file.
std::wstring widePath(const std::string& utf8Path);
#endif

}  // namespace platform
